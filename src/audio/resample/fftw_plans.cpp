#include "audio/resample/fftw_plans.h"

#include <map>
#include <mutex>
#include <new>

namespace orvane::audio {

namespace {

// One lock for both precisions: FFTW's planners share their state.
std::mutex& planner_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

struct PlanCache {
  std::map<std::size_t, std::unique_ptr<RealFftPlan>> plans;
  std::map<std::size_t, std::unique_ptr<RealFftPlan64>> plans_64;
};

PlanCache& cache() {
  static PlanCache* c = new PlanCache;  // never destroyed: plans outlive every user
  return *c;
}

}  // namespace

FloatArray fft_alloc_real(std::size_t n) {
  auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * (n ? n : 1)));
  if (!p) throw std::bad_alloc();
  return FloatArray(p);
}

ComplexArray fft_alloc_complex(std::size_t n) {
  auto* p = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n ? n : 1)));
  if (!p) throw std::bad_alloc();
  return ComplexArray(p);
}

const RealFftPlan& real_fft_plan(std::size_t n) {
  auto& c = cache();
  std::lock_guard lock(planner_mutex());
  auto& slot = c.plans[n];
  if (!slot) {
    auto plan = std::make_unique<RealFftPlan>();
    plan->n = n;
    auto real = fft_alloc_real(n);
    auto spectrum = fft_alloc_complex(n / 2 + 1);
    const int len = static_cast<int>(n);
    plan->forward = fftwf_plan_dft_r2c_1d(len, real.get(), spectrum.get(), FFTW_ESTIMATE);
    plan->inverse = fftwf_plan_dft_c2r_1d(len, spectrum.get(), real.get(), FFTW_ESTIMATE);
    if (!plan->forward || !plan->inverse) {
      if (plan->forward) fftwf_destroy_plan(plan->forward);
      if (plan->inverse) fftwf_destroy_plan(plan->inverse);
      c.plans.erase(n);
      throw std::bad_alloc();
    }
    slot = std::move(plan);
  }
  return *slot;
}

DoubleArray fft_alloc_real_64(std::size_t n) {
  auto* p = static_cast<double*>(fftw_malloc(sizeof(double) * (n ? n : 1)));
  if (!p) throw std::bad_alloc();
  return DoubleArray(p);
}

Complex64Array fft_alloc_complex_64(std::size_t n) {
  auto* p = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n ? n : 1)));
  if (!p) throw std::bad_alloc();
  return Complex64Array(p);
}

const RealFftPlan64& real_fft_plan_64(std::size_t n) {
  auto& c = cache();
  std::lock_guard lock(planner_mutex());
  auto& slot = c.plans_64[n];
  if (!slot) {
    auto plan = std::make_unique<RealFftPlan64>();
    plan->n = n;
    auto real = fft_alloc_real_64(n);
    auto spectrum = fft_alloc_complex_64(n / 2 + 1);
    const int len = static_cast<int>(n);
    plan->forward = fftw_plan_dft_r2c_1d(len, real.get(), spectrum.get(), FFTW_ESTIMATE);
    plan->inverse = fftw_plan_dft_c2r_1d(len, spectrum.get(), real.get(), FFTW_ESTIMATE);
    if (!plan->forward || !plan->inverse) {
      if (plan->forward) fftw_destroy_plan(plan->forward);
      if (plan->inverse) fftw_destroy_plan(plan->inverse);
      c.plans_64.erase(n);
      throw std::bad_alloc();
    }
    slot = std::move(plan);
  }
  return *slot;
}

}  // namespace orvane::audio
