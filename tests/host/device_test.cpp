// The frame queue between the render thread and the audio device: start
// level, underruns and the sound they lose, the latency cut, and the
// device's pulls that wake the render thread.
#include <gtest/gtest.h>

#include <vector>

#include "host/device.h"

using vpc::host::FrameQueue;

namespace {

void push(FrameQueue& q, std::size_t frames, std::int16_t level = 100) {
    std::vector<std::int16_t> f(frames * 2, level);
    q.push(f.data(), frames);
}

std::vector<std::int16_t> pull(FrameQueue& q, std::size_t frames) {
    std::vector<std::int16_t> out(frames * 2, -1);
    q.pull(out.data(), frames);
    return out;
}

}  // namespace

TEST(FrameQueue, SoundStartsAtItsLevelAndARunDryIsCountedWithTheSoundItLost) {
    FrameQueue q(8, 32);
    push(q, 6);
    EXPECT_EQ(pull(q, 4), std::vector<std::int16_t>(8, 0)) << "below the start level: silence";
    EXPECT_EQ(q.underruns(), 0u) << "before sound starts nothing is lost";
    EXPECT_EQ(q.frames_lost(), 0u);
    push(q, 2);
    std::vector<std::int16_t> out = pull(q, 10);   // 8 frames there, 2 missing
    EXPECT_EQ(out[15], 100);
    EXPECT_EQ(out[16], 0);
    EXPECT_EQ(q.underruns(), 1u);
    EXPECT_EQ(q.frames_lost(), 2u);
    // Dry until the start level is back: every frame played meanwhile is lost.
    push(q, 3);
    pull(q, 4);
    EXPECT_EQ(q.underruns(), 1u) << "one break, however long";
    EXPECT_EQ(q.frames_lost(), 6u);
    push(q, 5);
    EXPECT_EQ(pull(q, 8)[14], 100) << "eight queued: sound again";
    EXPECT_EQ(q.frames_lost(), 6u);
    // Once closed (the sound has ended) running dry is no loss.
    q.close();
    pull(q, 4);
    EXPECT_EQ(q.underruns(), 1u);
    EXPECT_EQ(q.frames_lost(), 6u);
}

TEST(FrameQueue, MoreThanTheLimitThroughAWholeWindowIsCutBackToTheStartLevel) {
    FrameQueue q(8, 32, 16);   // windows of 16 frames pulled
    // Above the limit for a while, then not: a late device catching up.
    push(q, 40);
    pull(q, 4);
    push(q, 4);
    pull(q, 4);
    pull(q, 4);
    pull(q, 4);   // 32 were queued: the window ends without a cut
    EXPECT_EQ(q.dropped(), 0u);
    // Above it through a whole window: the clocks drift apart.
    push(q, 20);   // 48 queued
    for (int i = 0; i < 4; ++i) pull(q, 4);
    EXPECT_EQ(q.dropped(), 28u) << "36 at the window's last pull, cut to 8";
    EXPECT_EQ(q.underruns(), 0u);
}

TEST(FrameQueue, APullEndsTheRenderThreadsWaitAndTheCountTellsItWasSeen) {
    FrameQueue q(8, 32);
    const std::uint32_t first = q.wait_for_pull(0, 0);   // nothing pulled: the timeout (0)
    EXPECT_EQ(first, 0u);
    pull(q, 4);
    // Pulled since `first`: returns at once, however long it may wait.
    const std::uint32_t second = q.wait_for_pull(first, 3600LL * 1000000000);
    EXPECT_NE(second, first);
    q.wake();
    EXPECT_NE(q.wait_for_pull(second, 3600LL * 1000000000), second);
}
