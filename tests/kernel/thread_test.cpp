/*
 * Checks that AfxBeginThread runs a procedure with its argument on a different thread. It also
 * checks that a priority of 2, a suspended start and a null procedure are each refused with null
 * and nothing runs. ThreadRun carries the completion event and what RecordRun saw, and RecordRun
 * signals done only after recording its thread and setting ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/afx/core/afxthread.h"
#include "platform/kernel/event.h"

namespace {

struct ThreadRun {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ran{false};
    std::thread::id where;
    ~ThreadRun() { CloseHandle(done); }
};

UINT RecordRun(LPVOID p) {
    ThreadRun* run = static_cast<ThreadRun*>(p);
    run->where = std::this_thread::get_id();
    run->ran = true;
    SetEvent(run->done);
    return 0;
}

TEST(AfxBeginThread, RunsTheProcedureWithItsArgumentOnANewThread) {
    ThreadRun run;
    EXPECT_NE(AfxBeginThread(RecordRun, &run), nullptr);
    // A bounded wait makes a thread that never runs fail the test instead of hanging it.
    ASSERT_EQ(WaitForSingleObject(run.done, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(run.ran);
    EXPECT_NE(run.where, std::this_thread::get_id());
}

TEST(AfxBeginThread, RefusesWhatItDoesNotOffer) {
    ThreadRun run;
    EXPECT_EQ(AfxBeginThread(RecordRun, &run, 2), nullptr);
    EXPECT_EQ(AfxBeginThread(RecordRun, &run, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED),
              nullptr);
    EXPECT_EQ(AfxBeginThread(nullptr, &run), nullptr);
    // The short wait gives any thread started by mistake time to signal before ran is checked.
    EXPECT_EQ(WaitForSingleObject(run.done, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(run.ran);
}

} // namespace
