#pragma once

#include <utility>

namespace Fenwix::Launcher::Base {

// Undoes a step that has not finished: runs its action when it leaves scope, by a return or an
// exception alike, unless it was dismissed on success. The action must not throw.
template <class Action>
class ScopeGuard {
public:
    explicit ScopeGuard(Action action) : action_(std::move(action)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (active_) {
            action_();
        }
    }

    void Dismiss() noexcept { active_ = false; }

private:
    Action action_;
    bool active_ = true;
};

}  // namespace Fenwix::Launcher::Base
