// The hosts-file rules of the "host" check (CheckFixHost), with no Windows
// call: which lines map a host name, and the repair that removes those
// mappings while every other byte of the file stays as it was.
//
// A line maps host h when, with everything from its first "#" removed, it
// has at least two fields separated by blanks (space, tab, the other ASCII
// white space but the line feed, and NUL) and a field after the first equals h,
// ignoring ASCII letter case; a name with one trailing dot is the same name.
// One linear pass over the bytes decides it for every name at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Selvarine::Assistant {

// The name as the rules compare it: ASCII letters in lower case, one
// trailing dot dropped. Empty for a name that can never be mapped.
std::string normalized_host_name(std::string_view name);

// True when the line (its bytes without the line end) maps the normalized name.
bool hosts_line_maps(std::string_view line, std::string_view normalized_name);

// One exact pass over a whole text (any line ends): does any line map the name?
bool hosts_text_maps(std::string_view text, std::string_view name);

// The hosts file as the checker holds it between operations: the bytes as
// loaded, with the repairs made since, and an index of every name a line
// maps (a key and where the name stands) built in the same single pass as
// the load, so that testing a name costs a look at the index, not a pass.
class HostsText {
public:
    // Takes the file's bytes; one pass.
    void load(std::string bytes);
    // Forgets the text (a failed load: nothing stale is kept).
    void clear();
    bool loaded() const { return m_loaded; }

    // True when a line maps the host name.
    bool maps(std::string_view name) const;
    // Removes every mapping of the name: the name leaves its line (with the
    // blanks before it); a line left with no name goes whole with its line
    // end. Returns the number of names removed.
    std::size_t remove(std::string_view name);

    // The bytes to write back: CR LF throughout when the loaded file had a
    // CR LF pair, else the line ends as they are; no final line end that
    // the file did not have; an empty text stays empty.
    std::string file_bytes() const;
    // The loaded file had at least one CR LF pair.
    bool crlf() const { return m_crlf; }
    // The held bytes (the loaded file with the repairs, its own line ends).
    const std::string& text() const { return m_text; }

private:
    bool build_index();
    bool indexed_maps(std::string_view normalized) const;

    std::string m_text;
    bool m_loaded = false;
    bool m_crlf = false;
    bool m_final_line_end = false;  // the loaded file ended with a line end
    // Every field after the first of every line, before its comment: the
    // key of its compared form and its offset in the text.
    std::vector<std::uint32_t> m_keys;
    std::vector<std::uint32_t> m_offsets;
    bool m_indexed = false;
};

}  // namespace Selvarine::Assistant
