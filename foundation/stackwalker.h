// Writes the calling thread's call stack as text lines: first a report of the symbol set-up
// (search path, options, user, system version), then one line per loaded module, then one line
// per frame with function name and, where debugging information allows, source file and line.
// Every line goes through the virtual WriteLine; a derived class decides where lines end up and
// can silence whole kinds of report by overriding the report operations. Nothing throws.
//
// Frames come from Boost.Stacktrace on libbacktrace, which reads the symbols and debugging
// information of each module from the module's own file or its separate debug file; no symbol
// server is asked and nothing is read from the current folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class StackWalker {
public:
    // Option bits. RetrieveFileVersion asks for each module's file version (modules here carry
    // none); SymBuildPath builds the search path shown in the symbol report (set when a symbol
    // path is given). The other bits are accepted and change nothing.
    enum Options : int32_t {
        RetrieveNone = 0,
        RetrieveSymbol = 0x01,
        RetrieveLine = 0x02,
        RetrieveModuleInfo = 0x04,
        RetrieveFileVersion = 0x08,
        SymBuildPath = 0x10,
        SymUseSymSrv = 0x20,
        OptionsAll = 0x3F,
    };

    // Entry types of ReportFrame.
    enum FrameType : int32_t { FirstFrame = 0, NextFrame = 1, LastFrame = 2 };

    // One frame of a walk.
    struct FrameInfo {
        uint64_t address = 0;             // the frame's code address
        std::string functionName;         // symbol name as the module names it
        std::string undecoratedName;      // the function's name
        std::string fullUndecoratedName;  // the function's name with its parameter types
        uint64_t symbolDisplacement = 0;  // address minus the symbol's start
        uint32_t lineDisplacement = 0;
        uint32_t lineNumber = 0;
        std::string lineFileName;          // source file, empty when unknown
        const char* symbolType = nullptr;  // symbol-type text of the module, may be null
        std::string moduleName;
        uint64_t imageBase = 0;
        std::string loadedImageName;
    };

    // Walks stacks of the current process. `symbolPath` (may be null) names extra folders for
    // the search path of the symbol report.
    explicit StackWalker(int32_t options = OptionsAll, const char* symbolPath = nullptr);
    virtual ~StackWalker();
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Walks the calling thread's stack and emits the reports; the symbol and module reports
    // come with the first walk only. True on completion, false when no frame could be read.
    bool WalkCallStack();

    // The symbol-type text of a symbol-type number ("-nosymbols-", "COFF", ...); null for a
    // number without one.
    static const char* SymbolTypeText(int32_t type);

protected:
    // Sets up the search path and the module list and emits their reports; called by the first
    // walk. True when the modules are known.
    bool InitSymbols();

    virtual void ReportSymbolInit(const char* searchPath, int32_t symOptions, const char* userName);
    virtual void ReportModule(const char* imagePath, const char* moduleName, uint64_t baseAddress,
                              uint32_t size, uint32_t result, const char* symType,
                              const char* pdbName, uint64_t fileVersion);
    virtual void ReportFrame(int32_t type, const FrameInfo& frame);
    virtual void ReportError(const char* name, uint32_t lastError, uint64_t address);
    // Passes the line to the debugger output.
    virtual void WriteLine(const char* text);

private:
    struct ModuleTable;

    std::string SearchPath() const;

    std::unique_ptr<ModuleTable> modules_;
    bool modulesLoaded_ = false;
    std::string symbolPath_;
    bool hasSymbolPath_ = false;
    int32_t options_;
};
