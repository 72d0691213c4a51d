/*
 * Keeps a stack of nested percentage ranges for one overall bar: Push saves the range and narrows
 * it, Pop restores the last saved one, and Update forwards to the derived SetProgress, then
 * SetMessage.
 */
#include "foundation/progress.h"

namespace VorlaneLib {
namespace Progress {

void IControlImplBase::Push(int32_t start, int32_t end) {
    const int32_t oldLow = low;
    const int32_t span = high - low;
    savedRanges.emplace_back(low, high);
    // Integer percent of the current span, each division truncating toward zero.
    low = static_cast<int32_t>(oldLow + (int64_t{span} * start) / 100);
    high = static_cast<int32_t>(oldLow + (int64_t{span} * end) / 100);
}

void IControlImplBase::Pop() {
    if (savedRanges.empty()) return;
    low = savedRanges.back().first;
    high = savedRanges.back().second;
    savedRanges.pop_back();
}

void IControlImplBase::Update(int32_t percent, const char* text, const TransferInfo* info) {
    SetProgress(percent, info);
    SetMessage(text, info);
}

}  // namespace Progress
}  // namespace VorlaneLib
