// Where a run is, for the notice of a stop and the hints after a failure.
#pragma once

#include <exception>
#include <utility>

namespace pipeline {

/// Sets `place` to `step` for the life of the scope. Left by a return, the scope
/// gives `place` back the value it had; left by an exception, it keeps `step`, so
/// that whoever reports the failure sees the step it happened in.
template <class Step>
class StepScope {
 public:
  StepScope(Step& place, Step step) : place_(place), before_(std::exchange(place, step)) {}
  ~StepScope() {
    if (std::uncaught_exceptions() == exceptions_) place_ = before_;
  }
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  Step& place_;
  Step before_;
  int exceptions_ = std::uncaught_exceptions();
};

/// Runs `f` with `place` set to `step` as a StepScope sets it; returns what `f` returns.
template <class Step, class F>
decltype(auto) in_step(Step& place, Step step, F&& f) {
  const StepScope<Step> at(place, step);
  return std::forward<F>(f)();
}

}  // namespace pipeline
