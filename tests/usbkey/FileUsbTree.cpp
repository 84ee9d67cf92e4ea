// The end-to-end test build of the program: its USB walk sees a fake device
// tree that a file describes, read again at every walk. The file (named by
// SELVARINE_FAKE_USB_TREE) holds one device id a line in hexadecimal; the
// devices sit on the ports of one root hub of one controller, HCD0. No file,
// no controller.
#include "tests/usbkey/FakeUsbTree.h"
#include "usbkey/WinUsbDeviceIo.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace Selvarine::Assistant {
namespace {

class FileUsbTree : public UsbDeviceIo {
public:
    std::unique_ptr<UsbDevice> open(const std::u16string& name) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Each walk starts at HCD0: read the file again there.
        if (name == u"\\\\.\\HCD0") m_tree = read_tree();
        return m_tree.open(name);
    }
    std::vector<std::u16string> host_controller_interface_paths() override { return {}; }

private:
    static Testing::FakeUsbTree read_tree() {
        Testing::FakeUsbTree tree;
        char path[MAX_PATH] = {};
        if (!GetEnvironmentVariableA("SELVARINE_FAKE_USB_TREE", path, MAX_PATH)) return tree;
        std::ifstream file(path);
        if (!file) return tree;
        Testing::FakeHub root;
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '\r') continue;
            const unsigned long id = std::strtoul(line.c_str(), nullptr, 16);
            Testing::FakePort port;
            port.vendor = static_cast<std::uint16_t>(id >> 16);
            port.product = static_cast<std::uint16_t>(id & 0xFFFF);
            root.ports.push_back(port);
        }
        tree.controllers[u"\\\\.\\HCD0"] = {u"fake-controller", u"FAKE_ROOT_HUB", {}};
        tree.hubs[u"FAKE_ROOT_HUB"] = root;
        return tree;
    }

    std::mutex m_lock;
    Testing::FakeUsbTree m_tree;
};

}  // namespace

UsbDeviceIo& system_usb_device_io() {
    static FileUsbTree tree;
    return tree;
}

}  // namespace Selvarine::Assistant
