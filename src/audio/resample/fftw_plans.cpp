/*
 * Makes FFTW plans on demand and keeps them in one map per precision, keyed by length. The float
 * and double entry points at the end forward to the same templates, where Planner picks the
 * matching FFTW library. Lookup and planning both happen under the shared lock, while callers
 * execute the returned plan without it.
 */
#include "audio/resample/fftw_plans.h"

#include <map>
#include <mutex>
#include <new>

namespace orvane::audio {

namespace {

// FFTW's allocator and planner for one precision.
template <class Real>
struct Planner;
template <>
struct Planner<float> {
  static void* malloc(std::size_t bytes) { return fftwf_malloc(bytes); }
  static fftwf_plan r2c(int n, float* in, fftwf_complex* out) { return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
  static fftwf_plan c2r(int n, fftwf_complex* in, float* out) { return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); }
  static void destroy(fftwf_plan p) { fftwf_destroy_plan(p); }
};
template <>
struct Planner<double> {
  static void* malloc(std::size_t bytes) { return fftw_malloc(bytes); }
  static fftw_plan r2c(int n, double* in, fftw_complex* out) { return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
  static fftw_plan c2r(int n, fftw_complex* in, double* out) { return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); }
  static void destroy(fftw_plan p) { fftw_destroy_plan(p); }
};

// One lock for both precisions: FFTW's planners share their state.
std::mutex& planner_mutex() {
  // Never destroyed, so it can still be locked while other statics are being torn down.
  static std::mutex* m = new std::mutex;
  return *m;
}

template <class Real>
using PlanCache = std::map<std::size_t, std::unique_ptr<RealFftPlanOf<Real>>>;

template <class Real>
PlanCache<Real>& cache() {
  static auto* c = new PlanCache<Real>;  // never destroyed: plans outlive every user
  return *c;
}

// n elements (at least one) of FFTW's alignment.
template <class Element, class Real>
std::unique_ptr<Element[], FftwFreeOf<Real>> fft_alloc(std::size_t n) {
  // Asking for one element when n is 0 keeps a null result meaning only that memory ran out.
  auto* p = static_cast<Element*>(Planner<Real>::malloc(sizeof(Element) * (n ? n : 1)));
  if (!p) throw std::bad_alloc();
  return std::unique_ptr<Element[], FftwFreeOf<Real>>(p);
}

template <class Real>
const RealFftPlanOf<Real>& plan_of(std::size_t n) {
  using Complex = typename Fftw<Real>::Complex;
  auto& plans = cache<Real>();
  std::lock_guard lock(planner_mutex());
  // Inserts a null entry for a new length. If an allocation below throws, the entry stays null and
  // the next call tries again.
  auto& slot = plans[n];
  if (!slot) {
    auto plan = std::make_unique<RealFftPlanOf<Real>>();
    plan->n = n;
    // These arrays serve only the planning and are freed on return. Later executions pass other
    // arrays, which FFTW permits if they have the same alignment and are likewise separate for
    // input and output.
    auto real = fft_alloc<Real, Real>(n);
    auto spectrum = fft_alloc<Complex, Real>(n / 2 + 1);
    const int len = static_cast<int>(n);
    plan->forward = Planner<Real>::r2c(len, real.get(), spectrum.get());
    plan->inverse = Planner<Real>::c2r(len, spectrum.get(), real.get());
    if (!plan->forward || !plan->inverse) {
      if (plan->forward) Planner<Real>::destroy(plan->forward);
      if (plan->inverse) Planner<Real>::destroy(plan->inverse);
      // Destroys whichever half was made and drops the entry, so a failed length is not cached.
      plans.erase(n);
      throw std::bad_alloc();
    }
    slot = std::move(plan);
  }
  // The reference stays valid after the lock is released: the plan is held by pointer and a
  // finished entry is not removed.
  return *slot;
}

}  // namespace

const RealFftPlan& real_fft_plan(std::size_t n) { return plan_of<float>(n); }
FloatArray fft_alloc_real(std::size_t n) { return fft_alloc<float, float>(n); }
ComplexArray fft_alloc_complex(std::size_t n) { return fft_alloc<fftwf_complex, float>(n); }

const RealFftPlan64& real_fft_plan_64(std::size_t n) { return plan_of<double>(n); }
DoubleArray fft_alloc_real_64(std::size_t n) { return fft_alloc<double, double>(n); }
Complex64Array fft_alloc_complex_64(std::size_t n) { return fft_alloc<fftw_complex, double>(n); }

}  // namespace orvane::audio
