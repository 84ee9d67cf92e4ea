// What the page's content policy needs of the page: where its script elements
// take the answer's nonce, where our external object's script goes (after the
// head's opening tag), and the hashes of its inline handlers (on...="..."),
// so that the page's own code runs and nothing else inline does. The page is
// a resource of the build, so page/render.py works this out once at build time
// (resource PAGEPOLICY beside each page); a test page from a file is read here.
// The nonce itself is fresh for every answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Selvarine::UI {

struct PagePolicy {
    std::size_t size = 0;              // the page's length in bytes
    std::size_t head = 0;              // where our script goes
    std::vector<std::size_t> scripts;  // after each "<script" of the page, in order
    std::string hashes;                // " 'sha256-...'" for each distinct handler
    bool operator==(const PagePolicy& other) const {
        return size == other.size && head == other.head && scripts == other.scripts && hashes == other.hashes;
    }
};

// Reads the page: tags by their opening "<" (comments and script texts
// skipped), handler attributes inside a tag by their name after a blank.
PagePolicy page_policy_of(std::string_view page);

// The policy as the build writes it: "size N", "head N", "scripts N...",
// "hashes 'sha256-...'..." lines. Nothing when it is malformed.
std::optional<PagePolicy> parse_page_policy(std::string_view text);

// The page as answered: `script` (our external object's element, without its
// nonce) at the head, and the nonce on every script element. Nothing when the
// policy is not this page's.
std::optional<std::string> apply_page_policy(std::string_view page, const PagePolicy& policy, std::string_view script,
                                             std::string_view nonce);

}  // namespace Selvarine::UI
