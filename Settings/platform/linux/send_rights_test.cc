// Why a raw socket is refused: the reading of the facts as a table, the
// capability attribute as setcap writes it, and the facts of this very
// test process.
#include "platform/linux/send_rights.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "testing/case_label.h"

namespace {

using case_label::operator<<;

// A member of the group running the packaged program, which has the
// capability: nothing keeps the right from it, and each row changes one
// fact or a few.
SendRightFacts Member() {
  SendRightFacts facts;
  facts.packaged_grants = true;
  facts.packaged_is_this = true;
  facts.file_grants = true;
  facts.in_group_now = true;
  facts.in_group_listed = true;
  return facts;
}

// The same member running a copy or a build: a file without the capability.
SendRightFacts MemberWithCopy() {
  SendRightFacts facts = Member();
  facts.file_grants = false;
  facts.packaged_is_this = false;
  return facts;
}

template <typename Change>
SendRightFacts With(SendRightFacts facts, Change change) {
  change(&facts);
  return facts;
}

struct NoRightCase {
  const char* label;
  SendRightFacts facts;
  NoRightReason reason;
};

class ClassifyNoRightTest : public testing::TestWithParam<NoRightCase> {};

TEST_P(ClassifyNoRightTest, NamesWhatKeepsTheRight) {
  EXPECT_EQ(ClassifyNoRight(GetParam().facts), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Facts, ClassifyNoRightTest,
    testing::Values(
        // It has the capability, or should have, and is refused all the same.
        NoRightCase{"holds_it", With(Member(), [](SendRightFacts* f) { f->effective = true; }),
                    NoRightReason::kRefusedAnyway},
        NoRightCase{"root_holding_it",
                    With(Member(),
                         [](SendRightFacts* f) {
                           f->root = true;
                           f->effective = true;
                         }),
                    NoRightReason::kRefusedAnyway},
        NoRightCase{"member_with_the_packaged_file", Member(), NoRightReason::kRefusedAnyway},
        // Root without it: whatever started it took it (setpriv, capsh, a
        // container); no file or group helps.
        NoRightCase{"root_without_it",
                    With(MemberWithCopy(),
                         [](SendRightFacts* f) {
                           f->root = true;
                           f->in_bounding_set = false;
                         }),
                    NoRightReason::kRootWithoutCapability},
        NoRightCase{"root_with_no_new_privileges",
                    With(Member(),
                         [](SendRightFacts* f) {
                           f->root = true;
                           f->no_new_privileges = true;
                         }),
                    NoRightReason::kRootWithoutCapability},
        NoRightCase{"no_new_privileges",
                    With(Member(), [](SendRightFacts* f) { f->no_new_privileges = true; }),
                    NoRightReason::kNoNewPrivileges},
        NoRightCase{"no_new_privileges_with_a_copy",
                    With(MemberWithCopy(), [](SendRightFacts* f) { f->no_new_privileges = true; }),
                    NoRightReason::kNoNewPrivileges},
        NoRightCase{"outside_the_bounding_set",
                    With(Member(), [](SendRightFacts* f) { f->in_bounding_set = false; }),
                    NoRightReason::kOutsideBoundingSet},
        NoRightCase{"nobody_without_any_capability",
                    With(SendRightFacts{}, [](SendRightFacts* f) { f->in_bounding_set = false; }),
                    NoRightReason::kOutsideBoundingSet},
        NoRightCase{"file_on_a_nosuid_mount",
                    With(Member(), [](SendRightFacts* f) { f->file_on_nosuid = true; }),
                    NoRightReason::kNosuidMount},
        NoRightCase{"member_running_a_copy", MemberWithCopy(),
                    NoRightReason::kCopyWithoutCapability},
        NoRightCase{"joined_after_this_login",
                    With(MemberWithCopy(), [](SendRightFacts* f) { f->in_group_now = false; }),
                    NoRightReason::kGroupNotInThisLogin},
        NoRightCase{"outside_the_group_running_a_copy",
                    With(MemberWithCopy(),
                         [](SendRightFacts* f) {
                           f->in_group_now = false;
                           f->in_group_listed = false;
                         }),
                    NoRightReason::kOutsideGroup},
        // The packaged file lost its capability (an override of the
        // administrator's, a file system without extended attributes).
        NoRightCase{"packaged_file_without_it",
                    With(Member(),
                         [](SendRightFacts* f) {
                           f->file_grants = false;
                           f->packaged_grants = false;
                         }),
                    NoRightReason::kFileWithoutCapability},
        NoRightCase{"a_build_and_no_package", With(SendRightFacts{}, [](SendRightFacts*) {}),
                    NoRightReason::kFileWithoutCapability},
        NoRightCase{"a_copy_and_a_package_without_it",
                    With(MemberWithCopy(), [](SendRightFacts* f) { f->packaged_grants = false; }),
                    NoRightReason::kFileWithoutCapability}),
    [](const testing::TestParamInfo<NoRightCase>& param_info) {
      return std::string(param_info.param.label);
    });

struct AttributeCase {
  const char* label;
  std::vector<uint8_t> xattr;
  bool grants;
};

class CapabilityAttributeTest : public testing::TestWithParam<AttributeCase> {};

TEST_P(CapabilityAttributeTest, ReadsPermittedAndEffective) {
  const std::vector<uint8_t>& xattr = GetParam().xattr;
  EXPECT_EQ(CapabilityAttributeGrantsRawFrames(xattr.data(), xattr.size()), GetParam().grants);
}

// What `setcap` writes: the revision and the effective flag, then each
// word of permitted and inheritable, least significant byte first.
// CAP_NET_RAW is bit 13: 0x2000.
const std::vector<uint8_t> kNetRawEp = {0x01, 0, 0, 0x02, 0, 0x20, 0, 0, 0, 0,
                                        0,    0, 0, 0,    0, 0,    0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Attributes, CapabilityAttributeTest,
    testing::Values(
        AttributeCase{"net_raw_ep", kNetRawEp, true},
        AttributeCase{"net_raw_p_without_e",
                      {0x00, 0, 0, 0x02, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      false},
        AttributeCase{"net_admin_only_ep",
                      {0x01, 0, 0, 0x02, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      false},
        AttributeCase{"net_raw_inheritable_only",
                      {0x01, 0, 0, 0x02, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      false},
        AttributeCase{
            "revision_3_with_a_root_id",
            {0x01, 0, 0, 0x03, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xe8, 0x03, 0, 0},
            true},
        AttributeCase{"revision_1", {0x01, 0, 0, 0x01, 0, 0x20, 0, 0, 0, 0, 0, 0}, true},
        AttributeCase{"cut_short", {0x01, 0, 0, 0x02, 0, 0x20, 0, 0}, false},
        AttributeCase{
            "length_of_another_revision", {0x01, 0, 0, 0x02, 0, 0x20, 0, 0, 0, 0, 0, 0}, false},
        AttributeCase{"unknown_revision",
                      {0x01, 0, 0, 0x07, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      false},
        AttributeCase{"empty", {}, false}),
    [](const testing::TestParamInfo<AttributeCase>& param_info) {
      return std::string(param_info.param.label);
    });

// A plain file carries no capability; a file is the packaged one only when
// it is that very file, not one of the same name elsewhere.
TEST(SendRightFactsTest, ReadsThisProcessAndItsFiles) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("oxapelorn-rights-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string program = (folder / "program").string();
  const std::string other = (folder / "other").string();
  std::ofstream(program) << "not a program\n";
  std::ofstream(other) << "not a program\n";

  const SendRightFacts same =
      ReadSendRightFacts(program.c_str(), program.c_str(), "oxapelorn-none");
  EXPECT_FALSE(same.file_grants);
  EXPECT_FALSE(same.packaged_grants);
  EXPECT_TRUE(same.packaged_is_this);
  EXPECT_FALSE(same.in_group_now);
  EXPECT_FALSE(same.in_group_listed);
  EXPECT_EQ(same.root, geteuid() == 0);

  const SendRightFacts apart = ReadSendRightFacts(program.c_str(), other.c_str(), "oxapelorn-none");
  EXPECT_FALSE(apart.packaged_is_this);
  const SendRightFacts missing =
      ReadSendRightFacts(program.c_str(), (folder / "missing").c_str(), "oxapelorn-none");
  EXPECT_FALSE(missing.packaged_is_this);
  EXPECT_FALSE(missing.packaged_grants);
  std::filesystem::remove_all(folder);
}

// The program file is named by its real path, links resolved, for the
// command that gives it the capability; a file gone has none.
TEST(SendRightFactsTest, NamesTheProgramFileByItsRealPath) {
  const std::filesystem::path folder =
      std::filesystem::canonical(std::filesystem::temp_directory_path()) /
      ("oxapelorn-path-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string program = (folder / "program").string();
  const std::string link = (folder / "link").string();
  std::ofstream(program) << "not a program\n";
  std::filesystem::create_symlink(program, link);

  EXPECT_EQ(ReadSendRightFacts(link.c_str(), "/nonexistent", "oxapelorn-none").program_file,
            program);
  EXPECT_EQ(ReadSendRightFacts("/proc/self/exe", "/nonexistent", "oxapelorn-none").program_file,
            std::filesystem::canonical("/proc/self/exe").string());
  std::filesystem::remove(program);
  EXPECT_EQ(ReadSendRightFacts(link.c_str(), "/nonexistent", "oxapelorn-none").program_file, "");
  std::filesystem::remove_all(folder);
}

// The process's own group counts as one it is in, now and in the database
// when it is the user's primary group.
TEST(SendRightFactsTest, TellsTheGroupsOfThisProcess) {
  const group* mine = getgrgid(getegid());
  ASSERT_NE(mine, nullptr);
  const std::string name = mine->gr_name;
  const SendRightFacts facts = ReadSendRightFacts("/proc/self/exe", "/nonexistent", name.c_str());
  EXPECT_TRUE(facts.in_group_now);
}

}  // namespace
