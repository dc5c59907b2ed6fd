// A row of a parameterised test's case table shows as its `label`, the
// name the row also gives the test (Suite/Test.Case/label): a failure then
// names the row in the table's own words instead of dumping its bytes.
//
// A test file lets its tables print so with
//   using case_label::operator<<;
// in the namespace that holds them: any struct there with a `label` member
// then prints as that label, and GoogleTest finds it by argument-dependent
// lookup, as it finds a PrintTo.
#pragma once

#include <ostream>

namespace case_label {

template <typename Case>
auto operator<<(std::ostream& os, const Case& row) -> decltype(os << row.label) {
  return os << row.label;
}

}  // namespace case_label
