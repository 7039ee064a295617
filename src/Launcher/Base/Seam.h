#pragma once

// A seam is a point where a build for tests may stand in for one call that the platform here cannot
// show (a held file, an elevation prompt, a crash at a chosen step). The shipped executable carries
// none: there FENWIX_SEAM declares nothing and FENWIX_SEAM_OR(seam, real) is `real` itself, so each
// hook point is the plain call of the real function. Only a build with FENWIX_TEST_SEAMS keeps an
// override per seam, which tests set through the scoped objects of tests/Support/Seams.h.
//
//   in the header:  FENWIX_SEAM(ShellExecuteSeam, BOOL(SHELLEXECUTEINFOW*));
//   at the call:    const BOOL started = FENWIX_SEAM_OR(ShellExecuteSeam, ::ShellExecuteExW)(&info);
//   a step a test may watch (or end the process at): FENWIX_SEAM_POINT(StepSeam)(step, done);

#ifdef FENWIX_TEST_SEAMS

#include <functional>
#include <utility>

namespace Fenwix::Launcher::Base {

template <class Signature>
class Seam;

template <class Result, class... Arguments>
class Seam<Result(Arguments...)> {
public:
    using Override = std::function<Result(Arguments...)>;

    // Puts in an override (an empty one restores the real call) and answers the one it replaces.
    Override Exchange(Override next) { return std::exchange(override_, std::move(next)); }

    // The call through the seam: the override when one is set at the time of the call, else real.
    template <class Real>
    [[nodiscard]] auto Or(Real real) const {
        return [this, real](Arguments... arguments) -> Result {
            if (override_) {
                return override_(std::forward<Arguments>(arguments)...);
            }
            return std::invoke(real, std::forward<Arguments>(arguments)...);
        };
    }

private:
    Override override_;
};

}  // namespace Fenwix::Launcher::Base

#define FENWIX_SEAM(name, ...) inline ::Fenwix::Launcher::Base::Seam<__VA_ARGS__> name
#define FENWIX_SEAM_OR(name, real) (name).Or(real)

#else

#define FENWIX_SEAM(name, ...) static_assert(true)
#define FENWIX_SEAM_OR(name, real) real

#endif

#define FENWIX_SEAM_POINT(name) FENWIX_SEAM_OR(name, [](auto&&...) {})
