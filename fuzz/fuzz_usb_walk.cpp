// The USB walk over a device tree that the input invents as the walk asks:
// which controllers exist, whether a device opens, and for every control
// request whether it succeeds, what the driver writes into the buffer and the
// count it reports. A lying or looping driver ends branches, never the walk.
#include "usbkey/UsbEnumeration.h"
#include "FuzzInput.h"

#include <algorithm>
#include <cstring>

using namespace Selvarine::Assistant;

namespace {

// The input, taken from the front as the walk asks; once it runs out every
// request fails.
class InputStream {
public:
    InputStream(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_offset >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_offset++]; }
    std::size_t take(std::uint8_t* out, std::size_t wanted) {
        const std::size_t count = std::min(wanted, m_size - std::min(m_offset, m_size));
        if (count) std::memcpy(out, m_data + m_offset, count);
        m_offset += count;
        return count;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

class InventedDevice : public UsbDevice {
public:
    explicit InventedDevice(InputStream& input) : m_input(input) {}
    bool control(std::uint32_t, std::uint8_t* buffer, std::size_t, std::size_t output_size,
                 std::size_t& returned) override {
        if (m_input.empty()) return false;
        const std::uint8_t how = m_input.byte();
        if (how & 1) return false;
        // A driver writes at most the output room; it may claim more or less.
        const std::size_t length = std::min<std::size_t>(m_input.byte() | (m_input.byte() << 8), output_size);
        const std::size_t written = m_input.take(buffer, length);
        returned = how & 2 ? written : static_cast<std::size_t>(m_input.byte()) << (how >> 4);
        return true;
    }

private:
    InputStream& m_input;
};

class InventedTree : public UsbDeviceIo {
public:
    explicit InventedTree(InputStream& input) : m_input(input) {}
    std::unique_ptr<UsbDevice> open(const std::u16string&) override {
        if (m_input.empty() || (m_input.byte() & 7) == 0) return nullptr;
        return std::make_unique<InventedDevice>(m_input);
    }
    std::vector<std::u16string> host_controller_interface_paths() override {
        std::vector<std::u16string> paths;
        const int count = m_input.byte() % 3;
        for (int i = 0; i < count; ++i) paths.push_back(u"\\\\?\\usb#controller#" + std::u16string(1, u'0' + i));
        return paths;
    }

private:
    InputStream& m_input;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputStream input(data, size);
    InventedTree tree(input);
    const std::vector<usb_device_id> ids = enum_usb_device_ids(tree);
    require(ids.size() <= size);  // every id costs the driver at least one answer
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)name_from_structure(bytes, size ? data[0] : 0);
    return 0;
}
