// Progress reporting: a small sink interface that long operations call with step texts and
// percentages, and a ready-made base that keeps a stack of nested percentage ranges so that one
// overall bar can be split among sub-operations.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace VorlaneLib {
namespace Progress {

// Details of a transfer step; valid only during the call that receives it.
struct TransferInfo {
    int32_t kind = 1;    // 1 = byte transfer
    uint32_t chunk = 0;  // bytes moved in this step
    uint32_t done = 0;   // bytes moved so far
    uint32_t total = 0;  // bytes expected in all; 0 when unknown
};

// The sink that the caller implements and hands in; the library never owns or deletes it.
class IControl {
public:
    // Enters the part from `start` to `end` percent of the current range.
    virtual void Push(int32_t start, int32_t end) = 0;
    // Leaves the range entered last.
    virtual void Pop() = 0;
    // Shows a completion percentage; `info` may be null.
    virtual void SetProgress(int32_t percent, const TransferInfo* info) = 0;
    // Shows a step text; `info` may be null.
    virtual void SetMessage(const char* text, const TransferInfo* info) = 0;
    // Both of the above.
    virtual void Update(int32_t percent, const char* text, const TransferInfo* info) = 0;

protected:
    // Sinks are never deleted through this interface.
    ~IControl() = default;
};

// Keeps the nested ranges and implements Push, Pop and Update; derived classes show the
// progress (SetProgress, SetMessage). The percentages passed to SetProgress are not rescaled:
// a derived class that wants a percentage of the whole reads `low` and `high` itself.
class IControlImplBase : public IControl {
public:
    void Push(int32_t start, int32_t end) override;
    // A Pop without a matching Push leaves the current range as it is.
    void Pop() override;
    void Update(int32_t percent, const char* text, const TransferInfo* info) override;
    virtual ~IControlImplBase() = default;

protected:
    IControlImplBase() = default;

    int32_t low = 0;     // lower end of the current range, in percent of the whole
    int32_t high = 100;  // upper end of the current range
    std::vector<std::pair<int32_t, int32_t>> savedRanges;  // ranges before each open Push
};

}  // namespace Progress
}  // namespace VorlaneLib
