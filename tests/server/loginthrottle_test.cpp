// LoginThrottle on a clock of the test's own: free failures, growing waits with a cap, decay,
// a success starting afresh, per-user waits from many addresses, and a bounded table.
#include "server/loginthrottle.h"

#include <gtest/gtest.h>

namespace {

using vzserver::LoginThrottle;
using Clock = LoginThrottle::Clock;
using namespace std::chrono_literals;

QString name(int i) {
    return QStringLiteral("u%1").arg(i);
}

TEST(LoginThrottle, AnAddressWaitsAfterFiveFailuresAndTheWaitDoublesUpToAMinute) {
    LoginThrottle t;
    Clock::time_point now = Clock::now();
    int user = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.wait("10.0.0.1", name(user), now), 0) << i;
        EXPECT_EQ(t.failed("10.0.0.1", name(user++), now).address, i + 1);
    }
    // 1, 2, 4, 8, 16 s, ..., never more than a minute (the failures decaying meanwhile may hold a
    // step back once: 32 s twice).
    std::vector<int> waits;
    for (int step = 0; step < 9; ++step) {
        const int seconds = t.wait("10.0.0.1", name(user), now);
        if (step < 5) {
            EXPECT_EQ(seconds, 1 << step);
        }
        EXPECT_GE(seconds, waits.empty() ? 1 : waits.back());
        EXPECT_LE(seconds, 60);
        waits.push_back(seconds);
        // Another address and another attempt a moment before the end are told apart.
        EXPECT_EQ(t.wait("10.0.0.2", name(user), now), 0);
        EXPECT_EQ(t.wait("10.0.0.1", name(user), now + std::chrono::seconds(seconds) - 1ms), 1);
        now += std::chrono::seconds(seconds);
        EXPECT_EQ(t.wait("10.0.0.1", name(user), now), 0);
        t.failed("10.0.0.1", name(user++), now);
    }
    EXPECT_EQ(waits.back(), 60);
}

TEST(LoginThrottle, AUserNameWaitsAfterTenFailuresFromAnyAddressWhateverItsCase) {
    LoginThrottle t;
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t.wait(QStringLiteral("10.0.1.%1").arg(i).toStdString(), "Demo", now), 0);
        EXPECT_EQ(
            t.failed(QStringLiteral("10.0.1.%1").arg(i).toStdString(), i % 2 ? " demo " : "DEMO", now).user,
            i + 1);
    }
    EXPECT_EQ(t.wait("10.0.2.1", "demo", now), 1); // a fresh address, the same user
    EXPECT_EQ(t.wait("10.0.2.1", "consulta", now), 0);
    EXPECT_EQ(t.wait("10.0.2.1", "demo", now + 1s), 0);
}

// One address guessing a name waits by its own count; the name's count grows by one a minute from
// it at most, so that the real user, from another address, is not held back.
TEST(LoginThrottle, OneAddressAloneNeverMakesTheUserWait) {
    LoginThrottle t;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 200; ++i) {
        now += std::chrono::seconds(t.wait("10.0.4.1", "demo", now));
        const LoginThrottle::Failures f = t.failed("10.0.4.1", "demo", now);
        EXPECT_LE(f.user, 2);
        EXPECT_EQ(t.wait("10.0.4.2", "demo", now), 0) << i;
    }
    EXPECT_GT(t.wait("10.0.4.1", "demo", now), 0);
}

TEST(LoginThrottle, FailuresAreForgottenOneAMinuteSoEveryWaitEndsByItself) {
    LoginThrottle t;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 30; ++i)
        t.failed("10.0.0.9", name(i), now);
    EXPECT_EQ(t.wait("10.0.0.9", "x", now), 60);
    EXPECT_EQ(t.wait("10.0.0.9", "x", now + 60s), 0); // the cap
    // 26 minutes later only four failures are left: free again, and the next one is the fifth.
    now += 26min;
    EXPECT_EQ(t.wait("10.0.0.9", "x", now), 0);
    EXPECT_EQ(t.failed("10.0.0.9", "x", now).address, 5);
    EXPECT_EQ(t.wait("10.0.0.9", "x", now), 1);
}

TEST(LoginThrottle, ASuccessClearsTheAddressAndTheUser) {
    LoginThrottle t;
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < 12; ++i)
        t.failed("10.0.0.5", "demo", now);
    EXPECT_GT(t.wait("10.0.0.5", "demo", now), 0);
    t.succeeded("10.0.0.5", "DEMO");
    EXPECT_EQ(t.wait("10.0.0.5", "demo", now), 0);
    EXPECT_EQ(t.failed("10.0.0.5", "demo", now).address, 1);
}

// An attacker who fails whenever he may gets about one guess a minute and never holds the user.
TEST(LoginThrottle, ASteadyAttackFromOneAddressGetsAboutOneGuessAMinute) {
    LoginThrottle t;
    Clock::time_point now = Clock::now();
    const Clock::time_point end = now + 3h;
    int attempts = 0;
    while (now < end && attempts < 100000) {
        const int wait = t.wait("10.0.3.1", "demo", now);
        ASSERT_LE(wait, 60);
        EXPECT_EQ(t.wait("10.0.3.2", "demo", now + std::chrono::seconds(wait)), 0);
        now += std::chrono::seconds(wait);
        t.failed("10.0.3.1", "demo", now);
        ++attempts;
    }
    // About one attempt a minute once the waits reach their cap: the attack gains little.
    EXPECT_LT(attempts, 3 * 60 + 40);
}

// Many addresses, a fresh one for every guess: the name waits, never more than a minute after a
// failure, so that the real user gets in once the attackers let a minute pass.
TEST(LoginThrottle, ADistributedAttackMakesTheNameWaitAtMostAMinute) {
    LoginThrottle t;
    Clock::time_point now = Clock::now();
    const Clock::time_point end = now + 2h;
    int attempts = 0;
    while (now < end && attempts < 100000) {
        const std::string from =
            "10.2." + std::to_string(attempts / 250) + "." + std::to_string(attempts % 250);
        const int wait = t.wait(from, "demo", now);
        ASSERT_LE(wait, 60);
        now += std::chrono::seconds(wait);
        t.failed(from, "demo", now);
        ++attempts;
    }
    EXPECT_LT(attempts, 2 * 60 + 40);
    EXPECT_LE(t.wait("10.3.0.1", "demo", now), 60);
    EXPECT_EQ(t.wait("10.3.0.1", "demo", now + 60s), 0);
}

TEST(LoginThrottle, TheTableStaysBoundedAndKeepsTheRecentFailures) {
    vzserver::LoginThrottlePolicy policy;
    policy.maxEntries = 100;
    LoginThrottle t(policy);
    Clock::time_point now = Clock::now();
    for (int i = 0; i < 5000; ++i) {
        now += 1ms;
        t.failed(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256).toStdString(), name(i), now);
    }
    for (int i = 0; i < 5; ++i)
        t.failed("10.9.9.9", "victima", now);
    EXPECT_EQ(t.wait("10.9.9.9", "otro", now), 1);
}

} // namespace
