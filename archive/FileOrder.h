// The order in which command-line names are stored: grouped by filter type, so
// that files of one kind are coded next to each other in the single stream.
#pragma once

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

// Appends the entry and moves it toward the front while the entry before it has
// a smaller key: descending keys, equal keys in the order they came.
inline void insertInFileOrder(std::vector<KeyedName>& list, KeyedName entry) {
  list.push_back(std::move(entry));
  for (size_t j = list.size() - 1; j > 0 && list[j - 1].key < list[j].key; --j)
    std::swap(list[j - 1], list[j]);
}

}  // namespace vokra
