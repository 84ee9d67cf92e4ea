// The curl handles as owned kinds of the ground's ownership template.
#pragma once

#include "base/win/Handles.h"

#include <curl/curl.h>

namespace Selvarine::Network {

namespace CurlFree {
inline void easy(CURL* handle) { curl_easy_cleanup(handle); }
inline void list(curl_slist* list) { curl_slist_free_all(list); }
}  // namespace CurlFree

using UniqueCurl = UniqueResource<NullTraits<CURL*, CurlFree::easy>>;
using UniqueCurlList = UniqueResource<NullTraits<curl_slist*, CurlFree::list>>;

}  // namespace Selvarine::Network
