// Boost.URL compiled into the core instead of linked as its shared library, which every start
// mapped and relocated (some 370 symbol lookups) for the few URL functions the core calls. Its
// functions stay hidden inside the core like the rest of it.
#define BOOST_URL_STATIC_LINK
#include <boost/url/src.hpp>
