// The word-replacing text transform as a Filter.
// Not built yet: behaves as the identity filter.
#include "text/ZelFilter.h"

namespace vokra {

std::unique_ptr<Filter> makeZelFilter() { return std::make_unique<IdentityFilter>(); }

}  // namespace vokra
