// Nested percentage ranges and the combined update of the progress base.
#include "foundation/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VorlaneLib::Progress::IControlImplBase;
using VorlaneLib::Progress::TransferInfo;

// Records every call it receives and shows the current range.
class RecordingProgress : public IControlImplBase {
public:
    // Each call is logged with its percentage and whether a TransferInfo pointer came with it, so
    // the tests can check order and arguments.
    void SetProgress(int32_t percent, const TransferInfo* info) override {
        calls.push_back("progress " + std::to_string(percent) + (info ? " info" : " null"));
    }
    void SetMessage(const char* text, const TransferInfo* info) override {
        calls.push_back(std::string("message ") + text + (info ? " info" : " null"));
    }
    // Reads the base's current low and high bounds; a fresh object starts at 0..100.
    std::pair<int32_t, int32_t> Range() const { return {low, high}; }
    // Each Push saves the range it replaces, so this counts the open Pushes.
    size_t Depth() const { return savedRanges.size(); }

    std::vector<std::string> calls;
};

// One Push or Pop and the range the base must hold once it is done.
struct Step {
    bool push;  // false: Pop
    int32_t start;
    int32_t end;
    int32_t low;  // range after the step
    int32_t high;
};

TEST(Progress, PushNarrowsAndPopRestores) {
    struct Sequence {
        const char* label;
        std::vector<Step> steps;
    };
    // Push maps its range into the current one with whole-number division: in "thirds truncate",
    // 50..100 inside 33..66 gives 33 + 33*50/100 = 49 and 66, then 0..50 inside 49..66 gives 49
    // and 49 + 17*50/100 = 57.
    const Sequence sequences[] = {
        {"halves",
         {{true, 20, 60, 20, 60},
          {true, 50, 100, 40, 60},
          {false, 0, 0, 20, 60},
          {false, 0, 0, 0, 100}}},
        {"thirds truncate",
         {{true, 33, 66, 33, 66}, {true, 50, 100, 49, 66}, {true, 0, 50, 49, 57}}},
        {"whole range still saved", {{true, 0, 100, 0, 100}, {false, 0, 0, 0, 100}}},
        {"empty range", {{true, 40, 40, 40, 40}, {true, 0, 100, 40, 40}}},
        {"pop without push keeps the range",
         {{false, 0, 0, 0, 100},
          {true, 10, 20, 10, 20},
          {false, 0, 0, 0, 100},
          {false, 0, 0, 0, 100}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.label);
        RecordingProgress progress;
        EXPECT_EQ(progress.Range(), std::make_pair(0, 100));
        size_t depth = 0;
        for (const Step& step : sequence.steps) {
            if (step.push) {
                progress.Push(step.start, step.end);
                ++depth;
            } else {
                progress.Pop();
                // Mirrors Pop on an empty stack, which keeps 0..100 and removes nothing, so the
                // expected depth never goes below zero.
                if (depth > 0) --depth;
            }
            EXPECT_EQ(progress.Range(), std::make_pair(step.low, step.high));
            EXPECT_EQ(progress.Depth(), depth);
        }
        // The base never calls the derived sink for range changes.
        EXPECT_TRUE(progress.calls.empty());
    }
}

// Update forwards to SetProgress and then SetMessage, handing both the same info pointer, null or
// not.
TEST(Progress, UpdateCallsProgressThenMessage) {
    RecordingProgress progress;
    progress.Update(40, "step", nullptr);
    TransferInfo info;
    info.chunk = 10;
    info.done = 30;
    info.total = 100;
    progress.Update(30, "piece", &info);
    const std::vector<std::string> expected = {"progress 40 null", "message step null",
                                               "progress 30 info", "message piece info"};
    EXPECT_EQ(progress.calls, expected);
}

// After Push(50, 100) the range is 50..100, yet 10 and 20 reach the sink unchanged; the range is
// not applied to the values passed in.
TEST(Progress, PercentagesAreNotRescaled) {
    RecordingProgress progress;
    progress.Push(50, 100);
    // Calls go through the IControl reference so that the overrides in RecordingProgress are the
    // ones reached.
    VorlaneLib::Progress::IControl& sink = progress;
    sink.SetProgress(10, nullptr);
    sink.Update(20, "x", nullptr);
    EXPECT_EQ(progress.calls.front(), "progress 10 null");
    EXPECT_EQ(progress.calls[1], "progress 20 null");
}

}  // namespace
