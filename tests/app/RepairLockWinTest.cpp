// The repair lock under Wine. Wine has no private namespaces (its boundary
// call is a stub that answers null, its namespace calls are missing), so the
// lock runs there on its machine-wide name, made administrators-only, and a
// name another program made first is refused: that path is real here, with a
// holder program playing the other program. The namespace itself is reached
// through its seam ("...ThroughTheNamespaceSeam"), with a fake that stands
// for what Windows answers.
#include "app/CommandDispatcher.h"
#include "app/RepairLock.h"
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "tests/support/WinTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Selvarine;
using namespace Selvarine::Assistant;
using namespace Selvarine::Testing;

namespace {

constexpr DWORD generous_ms = 30000;

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

bool mutex_exists(const wchar_t* name) {
    UniqueHandle opened(OpenMutexW(SYNCHRONIZE, FALSE, name));
    return opened || GetLastError() == ERROR_ACCESS_DENIED;
}

// Another program holding a mutex of that name, made its way (MutexHolder's kinds).
class Holder {
public:
    Holder(const wchar_t* name, const wchar_t* kind) : m_name(name) {
        m_started = m_group.start(quoted(build_bin_folder() + L"\\MutexHolder.exe") + L" " + name + L" " + kind) &&
                    wait_for([&] { return mutex_exists(m_name); }, generous_ms);
    }
    bool holds() const { return m_started; }

private:
    const wchar_t* m_name;
    ProcessGroup m_group;
    bool m_started = false;
};

// The lock's state as seen from another thread (the lock is a thread's).
RepairLockState state_from_another_thread(DWORD timeout_ms) {
    RepairLockState state = RepairLockState::held;
    std::thread([&] {
        RepairLock other;
        state = other.acquire(timeout_ms);
    }).join();
    return state;
}

TEST(RepairLock, OneProgramAtATimeAndAHolderThatEndsLeavesItToTheNext) {
    {
        RepairLock lock;
        ASSERT_EQ(lock.acquire(0), RepairLockState::held);
        const DWORD start = GetTickCount();
        EXPECT_EQ(state_from_another_thread(300), RepairLockState::busy);
        EXPECT_GE(GetTickCount() - start, 250u) << "busy is the end of the wait";
    }
    EXPECT_EQ(state_from_another_thread(0), RepairLockState::held);
    // An instance of ours holding the machine-wide name (the console tool, say):
    // the lock is busy while it runs, and free once it has ended.
    {
        Holder ours(repair_lock_name, L"administrators");
        ASSERT_TRUE(ours.holds());
        RepairLock lock;
        EXPECT_EQ(lock.acquire(200), RepairLockState::busy);
    }
    RepairLock lock;
    EXPECT_EQ(lock.acquire(generous_ms), RepairLockState::held);
}

// A machine-wide name another program made first (owned by its user, as an
// unelevated program's objects are; owned by nobody, as Wine leaves a
// default-made one; or refusing us) blocks the lock, said at once, not after
// the wait.
TEST(RepairLock, AMachineWideNameAnotherProgramMadeFirstIsBlockedAtOnce) {
    for (const wchar_t* kind : {L"user", L"none", L"refusing"}) {
        SCOPED_TRACE(wide_to_utf8(kind));
        Holder squatter(repair_lock_name, kind);
        ASSERT_TRUE(squatter.holds());
        RepairLock lock;
        const DWORD start = GetTickCount();
        EXPECT_EQ(lock.acquire(generous_ms), RepairLockState::blocked);
        EXPECT_LT(GetTickCount() - start, 5000u);
        EXPECT_FALSE(lock.held());
    }
}

// Stands for the system's private namespace: what Windows answers is given
// by the test.
struct FakeNamespace : RepairLockNamespace {
    static inline Outcome outcome = Outcome::opened;
    static inline DWORD error = 0;
    static inline int opened = 0, closed = 0;
    Outcome open(std::wstring& prefix, DWORD& reported) override {
        ++opened;
        reported = error;
        if (outcome == Outcome::opened) prefix = L"Local\\SelvarineRepairLockTest.";
        return outcome;
    }
    void close() override { ++closed; }
};
std::unique_ptr<RepairLockNamespace> make_fake() { return std::make_unique<FakeNamespace>(); }

class RepairLockThroughTheNamespaceSeam : public ::testing::Test {
protected:
    void SetUp() override {
        set_repair_lock_namespace_maker(&make_fake);
        FakeNamespace::outcome = RepairLockNamespace::Outcome::opened;
        FakeNamespace::error = 0;
        FakeNamespace::opened = FakeNamespace::closed = 0;
    }
    void TearDown() override { set_repair_lock_namespace_maker(nullptr); }
};

// With the namespace the lock is its object alone: a squatter on the
// machine-wide name changes nothing, and the name is never made.
TEST_F(RepairLockThroughTheNamespaceSeam, TheLockIsTheNamespacesObjectAndTheMachineWideNameIsNotUsed) {
    Holder squatter(repair_lock_name, L"user");
    ASSERT_TRUE(squatter.holds());
    {
        RepairLock lock;
        ASSERT_EQ(lock.acquire(0), RepairLockState::held);
        EXPECT_TRUE(mutex_exists(L"Local\\SelvarineRepairLockTest.Repair"));
        EXPECT_EQ(state_from_another_thread(100), RepairLockState::busy);
    }
    EXPECT_EQ(FakeNamespace::opened, FakeNamespace::closed) << "the namespace stays open only while the lock is";
}

// A namespace that cannot be had (a program without the Administrators group
// is refused by the boundary: access denied) makes the lock unavailable, at
// once, with the system's error; the machine-wide name is not a way round it.
TEST_F(RepairLockThroughTheNamespaceSeam, ANamespaceThatCannotBeHadMakesTheLockUnavailableAtOnce) {
    FakeNamespace::outcome = RepairLockNamespace::Outcome::failed;
    FakeNamespace::error = ERROR_ACCESS_DENIED;
    RepairLock lock;
    const DWORD start = GetTickCount();
    EXPECT_EQ(lock.acquire(generous_ms), RepairLockState::unavailable);
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(lock.error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(mutex_exists(repair_lock_name));
}

// The page's repairs say why they did not run, at once and in their answer;
// the repair itself does not run.
TEST(RepairCommands, ARepairThatCannotHaveTheLockAnswersWhyAtOnce) {
    struct Case {
        const wchar_t* holder;
        const char* state;
    };
    for (const Case& c : {Case{L"user", "blocked"}, Case{L"administrators", "busy"}}) {
        SCOPED_TRACE(c.state);
        Holder other(repair_lock_name, c.holder);
        ASSERT_TRUE(other.holds());
        const DWORD start = GetTickCount();
        const ScriptValue fix =
            dispatch_values(ScriptValue::from_string(u"do_fix"), {ScriptValue::from_string(u"registry")});
        const ScriptValue install = dispatch_values(ScriptValue::from_string(u"do_install"), {ScriptValue::from_i4(0)});
        const ScriptValue removal =
            dispatch_values(ScriptValue::from_string(u"do_uninstall"), {ScriptValue::from_i4(2)});
        EXPECT_LT(GetTickCount() - start, 5000u) << "a repair waited for the lock";
        const std::string lock = std::string("\"lock\" : \"") + c.state + "\"}";
        ASSERT_TRUE(fix.is(ScriptType::string));
        EXPECT_EQ(utf16_to_utf8(fix.text()), "{ \"type\" : \"registry\", \"result\" : false, " + lock);
        ASSERT_TRUE(install.is(ScriptType::string));
        EXPECT_EQ(utf16_to_utf8(install.text()), "{ \"index\" : 0, \"result\" : -1, " + lock);
        ASSERT_TRUE(removal.is(ScriptType::string));
        EXPECT_EQ(utf16_to_utf8(removal.text()), "{ \"index\" : 2, \"result\" : -1, " + lock);
    }
    // A type too long for the answer's room with the state beside it: the state alone.
    Holder squatter(repair_lock_name, L"user");
    ASSERT_TRUE(squatter.holds());
    const ScriptValue long_type =
        dispatch_values(ScriptValue::from_string(u"do_fix"), {ScriptValue::from_string(std::u16string(300, u'r'))});
    ASSERT_TRUE(long_type.is(ScriptType::string));
    EXPECT_EQ(utf16_to_utf8(long_type.text()), "{ \"lock\" : \"blocked\"}");
}

}  // namespace

int main(int argc, char** argv) {
    TestApplication application;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
