// The word-replacing text transform as a Filter (types 2 and 3).
#pragma once

#include <memory>

#include "filters/Filter.h"

namespace vokra {

// Creates the text filter (and makes it the current one of the text decoder).
std::unique_ptr<Filter> makeZelFilter();

}  // namespace vokra
