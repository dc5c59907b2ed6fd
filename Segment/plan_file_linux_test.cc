/*
 * Runs ReadPlanFile on real files, a folder, a FIFO and devices, and checks the bytes read or the
 * exact words of refusal. The fixture makes a fresh folder under /tmp before a test and removes it
 * after. A new file name must also go into TearDown's list, or rmdir finds the folder not empty
 * and the test fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "plan_file.h"

namespace {

// A folder of its own for each test, removed with the files the tests make.
class PlanFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern is a writable array.
    char pattern[] = "/tmp/plan-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // A name the test did not make fails to unlink, which is ignored.
    for (const char* name : {"plan.toml", "limit.toml", "over.toml", "pipe"}) {
      static_cast<void>(unlink((folder_ + "/" + name).c_str()));
    }
    EXPECT_EQ(rmdir(folder_.c_str()), 0);
  }
  std::string Write(const char* name, const std::string& bytes) const {
    std::string path = folder_ + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    // ASSERT_NE needs a void function, so the null case returns by hand.
    if (file == nullptr) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    static_cast<void>(std::fclose(file));
    return path;
  }
  std::string folder_;
};

TEST_F(PlanFileTest, ReadsARegularFileWhole) {
  // The length is 8 for [[node]] plus 4; without it the string would end at the NUL.
  const std::string bytes("[[node]]\0\xff\r\n", 12);
  std::string text;
  std::string why;
  EXPECT_TRUE(ReadPlanFile(Write("plan.toml", bytes).c_str(), &text, &why)) << why;
  EXPECT_EQ(text, bytes);
}

TEST_F(PlanFileTest, ReadsOneMebibyteAndRefusesOneByteMore) {
  std::string text;
  std::string why;
  EXPECT_TRUE(
      ReadPlanFile(Write("limit.toml", std::string(kPlanFileLimit, '#')).c_str(), &text, &why));
  EXPECT_EQ(text.size(), kPlanFileLimit);
  // Refused by the size stat gives, before the file is opened.
  EXPECT_FALSE(
      ReadPlanFile(Write("over.toml", std::string(kPlanFileLimit + 1, '#')).c_str(), &text, &why));
  EXPECT_EQ(why, "is larger than 1 MiB");
}

TEST_F(PlanFileTest, RefusesWhatIsNoFile) {
  const std::string pipe = folder_ + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {folder_, "is a folder"},
      {"/dev/zero", "is a device, not a file"},
      {"/dev/null", "is a device, not a file"},
      {pipe, "is a pipe, not a file (give - to read standard input)"},
      {folder_ + "/missing.toml", "No such file or directory"},
  };
  for (const Case& row : cases) {
    std::string text = "left";
    std::string why;
    // A pipe without a writer would hold a reader that opened it: the test
    // would hang here.
    EXPECT_FALSE(ReadPlanFile(row.path.c_str(), &text, &why)) << row.path;
    EXPECT_EQ(why, row.why) << row.path;
  }
}

}  // namespace
