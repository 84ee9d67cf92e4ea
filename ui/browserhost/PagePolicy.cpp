#include "ui/browserhost/PagePolicy.h"

#include "base/Text.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>
#include <set>

namespace Selvarine::UI {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
    return at <= text.size() && ascii_starts_with_ignoring_case(text.substr(at), word);
}

// "'sha256-...'" of a handler's text, as the policy names it.
std::string handler_hash(std::string_view code) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(code.data()), code.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return " 'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

constexpr std::string_view script_tag = "<script";

std::optional<std::size_t> number(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

PagePolicy page_policy_of(std::string_view page) {
    PagePolicy policy;
    policy.size = page.size();
    std::size_t head = page.find("<head");
    if (head == std::string_view::npos) head = page.find("<HEAD");
    const std::size_t head_end = head == std::string_view::npos ? head : page.find('>', head);
    policy.head = head_end == std::string_view::npos ? 0 : head_end + 1;

    std::set<std::string> seen;
    for (std::size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1)) {
        if (starts_with_at(page, at, "<!--")) {
            const std::size_t end = page.find("-->", at);
            if (end == std::string_view::npos) break;
            at = end;
            continue;
        }
        const std::size_t tag_end = page.find('>', at);
        if (tag_end == std::string_view::npos) break;
        // Inline handlers of this tag.
        for (std::size_t i = at + 1; i + 3 < tag_end; ++i) {
            if (!blank(page[i]) || !starts_with_at(page, i + 1, "on")) continue;
            std::size_t name_end = i + 3;
            while (name_end < tag_end && letter(page[name_end])) ++name_end;
            std::size_t equals = name_end;
            while (equals < tag_end && blank(page[equals])) ++equals;
            if (equals >= tag_end || page[equals] != '=') continue;
            std::size_t quote = equals + 1;
            while (quote < tag_end && blank(page[quote])) ++quote;
            if (quote >= tag_end || (page[quote] != '"' && page[quote] != '\'')) continue;
            const std::size_t close = page.find(page[quote], quote + 1);
            if (close == std::string_view::npos || close > tag_end) continue;
            std::string hash = handler_hash(page.substr(quote + 1, close - quote - 1));
            if (seen.insert(hash).second) policy.hashes += hash;
            i = close;
        }
        const std::size_t after = at + script_tag.size();
        if (starts_with_at(page, at, script_tag) &&
            (after >= page.size() || page[after] == '>' || blank(page[after]))) {
            policy.scripts.push_back(after);
            // The script's text is not markup: go on after its end.
            const std::size_t end = page.find("</script", at);
            if (end == std::string_view::npos) break;
            at = end;
        }
    }
    return policy;
}

std::optional<PagePolicy> parse_page_policy(std::string_view text) {
    PagePolicy policy;
    bool size = false, head = false, scripts = false, hashes = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t space = line.find(' ');
        const std::string_view name = line.substr(0, space);
        const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (name == "size" || name == "head") {
            const auto read = number(value);
            if (!read) return std::nullopt;
            (name == "size" ? policy.size : policy.head) = *read;
            (name == "size" ? size : head) = true;
        } else if (name == "scripts") {
            for (std::string_view rest = value; !rest.empty();) {
                const std::size_t gap = rest.find(' ');
                const auto read = number(rest.substr(0, gap));
                if (!read) return std::nullopt;
                policy.scripts.push_back(*read);
                rest = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
            }
            scripts = true;
        } else if (name == "hashes") {
            // Kept as the policy header takes it: each hash after a blank.
            policy.hashes = value.empty() ? std::string() : " " + std::string(value);
            hashes = true;
        } else if (!line.empty()) {
            return std::nullopt;
        }
    }
    if (!(size && head && scripts && hashes)) return std::nullopt;
    return policy;
}

std::optional<std::string> apply_page_policy(std::string_view page, const PagePolicy& policy, std::string_view script,
                                             std::string_view nonce) {
    if (policy.size != page.size() || policy.head > page.size()) return std::nullopt;
    std::size_t previous = 0;
    for (const std::size_t at : policy.scripts) {
        if (at < previous || at < script_tag.size() || at > page.size() ||
            !ascii_equal_ignoring_case(page.substr(at - script_tag.size(), script_tag.size()), script_tag))
            return std::nullopt;
        previous = at;
    }
    const std::string attribute = " nonce=\"" + std::string(nonce) + "\"";
    std::string answered;
    answered.reserve(page.size() + script.size() + attribute.size() * (policy.scripts.size() + 1));
    // Our script's element takes the nonce like the page's own.
    std::string own(script);
    if (own.size() >= script_tag.size() && own.compare(0, script_tag.size(), script_tag) == 0)
        own.insert(script_tag.size(), attribute);
    std::size_t copied = 0;
    auto copy_to = [&](std::size_t at) {
        answered.append(page.substr(copied, at - copied));
        copied = at;
    };
    bool head_done = false;
    for (const std::size_t at : policy.scripts) {
        if (!head_done && policy.head <= at) {
            copy_to(policy.head);
            answered += own;
            head_done = true;
        }
        copy_to(at);
        answered += attribute;
    }
    if (!head_done) {
        copy_to(policy.head);
        answered += own;
    }
    copy_to(page.size());
    return answered;
}

}  // namespace Selvarine::UI
