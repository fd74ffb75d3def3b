// Bodies of the Math functions, with the special values of ECMAScript's
// third edition.
#include <cmath>
#include <random>

#include "script/js/builtin_bodies.h"
#include "script/js/conversions.h"

namespace vt::script {
namespace {

double X(const TArgs& args) {
  return ToNumber(Arg(args, 1));
}

void Number(TVart& result, double value) {
  result = TVart::Number(value);
}

// Whole numbers beyond 2^52 have no fraction; below it floor is exact.
constexpr double kNoFraction = 4503599627370496.0;

double Power(double x, double y) {
  if (std::isnan(y)) return kNaN;
  if (y == 0) return 1;
  if (std::isnan(x)) return kNaN;
  if (std::isinf(y) && std::fabs(x) == 1) return kNaN;
  return std::pow(x, y);  // the remaining special cases agree with C's pow
}

double Round(double x) {
  if (!std::isfinite(x) || x == 0 || std::fabs(x) >= kNoFraction) return x;
  if (x < 0 && x >= -0.5) return kNegativeZero;
  double whole = std::floor(x);
  // x - whole is exact here, unlike x + 0.5.
  return x - whole >= 0.5 ? whole + 1 : whole;
}

std::mt19937_64& Generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

// max and min: NaN as soon as an argument is NaN; `better` decides between
// the current best and the next value.
template <class Better>
void Extreme(const TArgs& args, double start, Better better, TVart& result) {
  double best = start;
  const size_t count = ArgCount(args);
  for (size_t i = 1; i <= count; ++i) {
    double v = ToNumber(Arg(args, i));
    if (std::isnan(v)) {
      result = TVart::Number(kNaN);
      return;
    }
    if (better(v, best)) best = v;
  }
  result = TVart::Number(best);
}

}  // namespace

void bi_mabs(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::fabs(X(args)));
}
void bi_macos(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::acos(X(args)));
}
void bi_masin(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::asin(X(args)));
}
void bi_matan(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::atan(X(args)));
}
void bi_matan2(JSFunc&, TArgs& args, TVart& result) {
  // C's atan2 has exactly the edition-3 special cases.
  Number(result, std::atan2(X(args), ToNumber(Arg(args, 2))));
}
void bi_mceil(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::ceil(X(args)));  // -0.5 gives -0, as required
}
void bi_mcos(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::cos(X(args)));
}
void bi_mexp(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::exp(X(args)));
}
void bi_mfloor(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::floor(X(args)));
}
void bi_mlog(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::log(X(args)));
}
void bi_mmax(JSFunc&, TArgs& args, TVart& result) {
  Extreme(
      args, kNegInfinity,
      [](double v, double best) { return v > best || (v == 0 && best == 0 && !std::signbit(v) && std::signbit(best)); },
      result);
}
void bi_mmin(JSFunc&, TArgs& args, TVart& result) {
  Extreme(
      args, kInfinity,
      [](double v, double best) { return v < best || (v == 0 && best == 0 && std::signbit(v) && !std::signbit(best)); },
      result);
}
void bi_mpow(JSFunc&, TArgs& args, TVart& result) {
  Number(result, Power(X(args), ToNumber(Arg(args, 2))));
}
void bi_mrandom(JSFunc&, TArgs&, TVart& result) {
  // 53 random bits scaled into [0, 1): never 1.
  Number(result, static_cast<double>(Generator()() >> 11) * 0x1.0p-53);
}
void bi_mround(JSFunc&, TArgs& args, TVart& result) {
  Number(result, Round(X(args)));
}
void bi_msin(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::sin(X(args)));
}
void bi_msqrt(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::sqrt(X(args)));
}
void bi_mtan(JSFunc&, TArgs& args, TVart& result) {
  Number(result, std::tan(X(args)));
}

}  // namespace vt::script
