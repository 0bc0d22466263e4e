// Real-input FFT plans of FFTW, in single precision (the analysis) and in
// double precision (the resampler), made once per length and shared by
// every thread. FFTW's planner is not thread-safe, so every plan of
// the process is made here under one lock; executing a plan on new arrays is
// thread-safe. Plans use FFTW_ESTIMATE: the same plan is chosen on every run,
// so results are repeatable bit for bit.
#pragma once

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>

namespace orvane::audio {

// FFTW's names for one precision (float: the fftwf_ library, double: fftw_).
template <class Real>
struct Fftw;
template <>
struct Fftw<float> {
  using Complex = fftwf_complex;
  using Plan = fftwf_plan;
  static void execute_r2c(Plan p, float* in, Complex* out) { fftwf_execute_dft_r2c(p, in, out); }
  static void execute_c2r(Plan p, Complex* in, float* out) { fftwf_execute_dft_c2r(p, in, out); }
  static void free(void* p) { fftwf_free(p); }
};
template <>
struct Fftw<double> {
  using Complex = fftw_complex;
  using Plan = fftw_plan;
  static void execute_r2c(Plan p, double* in, Complex* out) { fftw_execute_dft_r2c(p, in, out); }
  static void execute_c2r(Plan p, Complex* in, double* out) { fftw_execute_dft_c2r(p, in, out); }
  static void free(void* p) { fftw_free(p); }
};

// The forward (n reals -> n/2+1 complex) and inverse (n/2+1 complex -> n
// reals, unnormalised) transforms of one even length n.
template <class Real>
struct RealFftPlanOf {
  using Complex = typename Fftw<Real>::Complex;
  std::size_t n = 0;
  typename Fftw<Real>::Plan forward = nullptr;
  typename Fftw<Real>::Plan inverse = nullptr;

  void forward_into(Real* in, Complex* out) const { Fftw<Real>::execute_r2c(forward, in, out); }
  // The input spectrum is overwritten.
  void inverse_into(Complex* in, Real* out) const { Fftw<Real>::execute_c2r(inverse, in, out); }
};

// SIMD-aligned arrays for the plans (FFTW's alignment).
template <class Real>
struct FftwFreeOf {
  void operator()(void* p) const { Fftw<Real>::free(p); }
};

// Single precision.
using RealFftPlan = RealFftPlanOf<float>;
using FftwFree = FftwFreeOf<float>;
using FloatArray = std::unique_ptr<float[], FftwFree>;
using ComplexArray = std::unique_ptr<fftwf_complex[], FftwFree>;

// The cached plan pair for length n; lives until the process ends. Arrays
// passed to it must come from fft_alloc (FFTW's alignment).
const RealFftPlan& real_fft_plan(std::size_t n);
FloatArray fft_alloc_real(std::size_t n);
ComplexArray fft_alloc_complex(std::size_t n);

// The same in double precision.
using RealFftPlan64 = RealFftPlanOf<double>;
using FftwFree64 = FftwFreeOf<double>;
using DoubleArray = std::unique_ptr<double[], FftwFree64>;
using Complex64Array = std::unique_ptr<fftw_complex[], FftwFree64>;

const RealFftPlan64& real_fft_plan_64(std::size_t n);
DoubleArray fft_alloc_real_64(std::size_t n);
Complex64Array fft_alloc_complex_64(std::size_t n);

}  // namespace orvane::audio
