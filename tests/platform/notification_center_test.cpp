// Notification center: order, owners, removal during a post.
#include <platform/notification_center.h>

#include <gtest/gtest.h>

using namespace platform;

// Catches an observer removed by an earlier observer still being called in the same post.
TEST(NotificationCenter, ObserverRemovedMidPostIsNotCalled)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::Token second = 0;
    int ownerA = 0, ownerB = 0;
    center.addObserver("n", &ownerA, [&](const Notification &) {
        calls.push_back("first");
        center.removeObserver(second);
    });
    second = center.addObserver("n", &ownerB, [&](const Notification &) { calls.push_back("second"); });
    center.addObserver("n", &ownerB, [&](const Notification &n) {
        calls.push_back("third:" + std::any_cast<std::string>(n.object));
    });
    center.addObserver("other", &ownerA, [&](const Notification &) { calls.push_back("other"); });
    center.post("n", std::string("x"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third:x"}));

    center.removeAll(&ownerB);
    calls.clear();
    center.post("n", std::string("y"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    EXPECT_EQ(center.observerCount("n"), 1u);
    EXPECT_EQ(center.observerCount("other"), 1u);
}

// Catches an observer that removes all of its owner's entries during its own call.
TEST(NotificationCenter, RemoveAllDuringPostIsSafe)
{
    NotificationCenter center;
    int owner = 0, calls = 0;
    center.addObserver(kOrientationDidChangeNotification, &owner, [&](const Notification &) {
        ++calls;
        center.removeAll(&owner);
    });
    center.addObserver(kOrientationDidChangeNotification, &owner, [&](const Notification &) { ++calls; });
    center.post(kOrientationDidChangeNotification);
    center.post(kOrientationDidChangeNotification);
    EXPECT_EQ(calls, 1);
}
