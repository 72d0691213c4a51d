// Test support: environment variables changed for a scope and put back afterwards. ScopedEnv
// looks after one variable; ScopedEnvironment after any number, each changed as often as a test
// likes. Header-only, no other needs.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace shelftest {

// Sets (or with nullopt removes) an environment variable for the life of the object, then puts
// back the value it had before (or its absence).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the variable again; what goes back at the end is still the value from before.
    void Set(const std::optional<std::string>& value) { Apply(value); }

private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
};

// Any number of variables changed for the life of the object (or until Restore); each gets back
// the value it had before its first change.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::optional<std::string>& value) {
        auto found = changed_.find(name);
        if (found != changed_.end())
            found->second.Set(value);
        else
            changed_.try_emplace(name, name, value);
    }
    void Unset(const std::string& name) { Set(name, std::nullopt); }

    // Puts every variable back now rather than when the object goes.
    void Restore() { changed_.clear(); }

private:
    std::map<std::string, ScopedEnv> changed_;
};

}  // namespace shelftest
