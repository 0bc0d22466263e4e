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

// The forward (n reals -> n/2+1 complex) and inverse (n/2+1 complex -> n
// reals, unnormalised) transforms of one even length n.
struct RealFftPlan {
  std::size_t n = 0;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  void forward_into(float* in, fftwf_complex* out) const { fftwf_execute_dft_r2c(forward, in, out); }
  // The input spectrum is overwritten.
  void inverse_into(fftwf_complex* in, float* out) const { fftwf_execute_dft_c2r(inverse, in, out); }
};

// The cached plan pair for length n; lives until the process ends. Arrays
// passed to it must come from fft_alloc (FFTW's alignment).
const RealFftPlan& real_fft_plan(std::size_t n);

// SIMD-aligned arrays for the plans.
struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
using FloatArray = std::unique_ptr<float[], FftwFree>;
using ComplexArray = std::unique_ptr<fftwf_complex[], FftwFree>;
FloatArray fft_alloc_real(std::size_t n);
ComplexArray fft_alloc_complex(std::size_t n);

// The same in double precision.
struct RealFftPlan64 {
  std::size_t n = 0;
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;

  void forward_into(double* in, fftw_complex* out) const { fftw_execute_dft_r2c(forward, in, out); }
  // The input spectrum is overwritten.
  void inverse_into(fftw_complex* in, double* out) const { fftw_execute_dft_c2r(inverse, in, out); }
};

const RealFftPlan64& real_fft_plan_64(std::size_t n);

struct FftwFree64 {
  void operator()(void* p) const { fftw_free(p); }
};
using DoubleArray = std::unique_ptr<double[], FftwFree64>;
using Complex64Array = std::unique_ptr<fftw_complex[], FftwFree64>;
DoubleArray fft_alloc_real_64(std::size_t n);
Complex64Array fft_alloc_complex_64(std::size_t n);

}  // namespace orvane::audio
