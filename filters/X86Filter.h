// The x86 call-address transform: relative E8/E9 displacements become absolute
// targets, so repeated calls to one target become repeated byte strings.
#pragma once

#include "filters/Filter.h"

namespace vokra {

// Not built yet: behaves as the identity filter.
class X86Filter : public IdentityFilter {};

}  // namespace vokra
