#include "ui/browserhost/BrowserHostConnections.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Selvarine::UI;
using Clock = ConnectionTable::Clock;

namespace {

struct Connection {
    int woken = 0;
    ConnectionTable::Entry entry{[this] { ++woken; }};
};

}  // namespace

TEST(BrowserHostConnections, PastTheLimitTheLongestWaitingStrangerEnds) {
    ConnectionTable table(3);
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_unique<Connection>());
        table.add(connections.back()->entry, start);
    }
    EXPECT_EQ(table.strangers(), 3u);
    EXPECT_FALSE(table.saturated_since(start)) << "within the limit";

    // The page's connection is admitted; it no longer counts.
    table.admit(connections[1]->entry);
    EXPECT_EQ(table.strangers(), 2u);
    Connection fourth;
    table.add(fourth.entry, start);
    EXPECT_EQ(table.strangers(), 3u);
    for (const auto& c : connections) EXPECT_FALSE(c->entry.ended());

    // One more: the oldest stranger ends and is woken, never the admitted one.
    const Clock::time_point later = start + std::chrono::seconds(2);
    Connection fifth;
    table.add(fifth.entry, later);
    EXPECT_TRUE(connections[0]->entry.ended());
    EXPECT_EQ(connections[0]->woken, 1);
    EXPECT_FALSE(connections[1]->entry.ended());
    EXPECT_EQ(connections[1]->woken, 0);
    EXPECT_FALSE(connections[2]->entry.ended());
    EXPECT_FALSE(fifth.entry.ended());
    EXPECT_EQ(table.strangers(), 3u);
    EXPECT_TRUE(table.saturated_since(later));
    EXPECT_FALSE(table.saturated_since(later + std::chrono::milliseconds(1)));

    // Removing an ended or an admitted connection changes nothing; a stranger's
    // removal makes room without ending anyone.
    table.remove(connections[0]->entry);
    table.remove(connections[1]->entry);
    EXPECT_EQ(table.strangers(), 3u);
    table.remove(connections[2]->entry);
    EXPECT_EQ(table.strangers(), 2u);
    Connection sixth;
    table.add(sixth.entry, later);
    EXPECT_FALSE(fourth.entry.ended());
    EXPECT_EQ(table.strangers(), 3u);
    for (ConnectionTable::Entry* e : {&fourth.entry, &fifth.entry, &sixth.entry}) table.remove(*e);
    EXPECT_EQ(table.strangers(), 0u);
}

TEST(BrowserHostConnections, AWaitForAWorkerCountsAsSaturation) {
    ConnectionTable table(8);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(table.saturated_since(start - std::chrono::hours(1))) << "never saturated";
    table.note_saturated(start);
    EXPECT_TRUE(table.saturated_since(start - std::chrono::seconds(10)));
    EXPECT_TRUE(table.saturated_since(start));
    EXPECT_FALSE(table.saturated_since(start + std::chrono::seconds(10)));
    // An older note does not move the time back.
    table.note_saturated(start - std::chrono::seconds(5));
    EXPECT_TRUE(table.saturated_since(start));
}
