// The order in which command-line names are stored: grouped by filter type, so
// that files of one kind are coded next to each other in the single stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vokra {

struct KeyedName {
  std::string name;
  int32_t key;
};

// type * 131072 + text option word (the option word is always below 131072).
inline int32_t fileOrderKey(int32_t filterType, int32_t optionWord) {
  return filterType * 131072 + optionWord;
}

// Sorts the names by descending key, names of equal keys in the order they came.
inline void sortInFileOrder(std::vector<KeyedName>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const KeyedName& a, const KeyedName& b) { return a.key > b.key; });
}

}  // namespace vokra
