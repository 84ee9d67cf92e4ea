#include "ui/bridge/BridgedDialog.h"

#include <atomic>

namespace Selvarine::UI {
namespace {

std::atomic<std::size_t> g_dialog_objects{0};

}  // namespace

BridgedDialog::BridgedDialog() noexcept { ++g_dialog_objects; }

BridgedDialog::~BridgedDialog() { --g_dialog_objects; }

ULONG BridgedDialog::Release() noexcept {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

std::size_t dialog_objects_alive() noexcept { return g_dialog_objects.load(); }

}  // namespace Selvarine::UI
