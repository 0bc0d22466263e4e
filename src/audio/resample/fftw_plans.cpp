#include "audio/resample/fftw_plans.h"

#include <map>
#include <mutex>
#include <new>

namespace orvane::audio {

namespace {

struct PlanCache {
  std::mutex mutex;
  std::map<std::size_t, std::unique_ptr<RealFftPlan>> plans;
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
  std::lock_guard lock(c.mutex);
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

}  // namespace orvane::audio
