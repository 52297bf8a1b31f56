// Unit tests of the streamed enumeration: the extended-precision log-sum-exp,
// the size of a space, the enumeration of index ranges against a brute force
// over every model, and the merge of range results.
#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "models/evaluator.h"
#include "models/model_par.h"
#include "models/model_prior.h"
#include "models/search.h"
#include "models/stream_search.h"

#include <testthat.h>

using namespace quillmoor;

namespace {

// log(sum(exp(terms))) over the finite terms, in long double.
long double directLogSumExp(const std::vector<long double>& terms) {
  // Starting from minus infinity lets the first finite term become the maximum, however negative
  // it is. A plain 0 here would win over lists of negative terms.
  long double m = -INFINITY;
  for (long double t : terms) {
    if (std::isfinite(t) && t > m) m = t;
  }
  // With no finite term, empty list included, the sum is zero and its logarithm is minus infinity.
  // Going on would compute t - m with an infinite m.
  if (!std::isfinite(m)) return -INFINITY;
  long double s = 0.0L;
  for (long double t : terms) {
    // Dividing by the largest term keeps each exponential at or below 1, so nothing overflows and
    // the largest contributes exactly 1. For -1000 and -1000.5 the sum is 1 + exp(-0.5), about
    // 1.607, and the result is about -999.526.
    if (std::isfinite(t)) s += std::exp(t - m);
  }
  return m + std::log(s);
}

// The tolerance is relative to b once b exceeds 1 in size and absolute below that, so results near
// zero are not held to an impossible precision. Long double arguments are narrowed to double at
// the call. Infinities must agree in sign, and a NaN on either side gives false.
bool closeTo(double a, double b, double rel) {
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= rel * std::max(1.0, std::fabs(b));
}

// Comparing bytes instead of using == lets a NaN match a NaN with the same bits, which the kept
// models need because some carry a NaN log marginal likelihood. It also tells 0.0 from -0.0.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// Fills the counts and the list of continuous covariates from the two arguments, so that they
// cannot disagree. The toy grid and flags give nCovs 4, nDegrees 4 and continuousCovs {0, 2, 3}.
SearchSpace spaceOf(const std::vector<int>& degrees,
                    const std::vector<bool>& continuous) {
  SearchSpace s;
  s.nCovs = static_cast<int>(continuous.size());
  s.degrees = degrees;
  s.nDegrees = static_cast<int>(degrees.size());
  s.continuous = continuous;
  for (int j = 0; j < s.nCovs; ++j) {
    if (continuous[j]) s.continuousCovs.push_back(j);
  }
  s.nContinuousCovs = static_cast<int>(s.continuousCovs.size());
  return s;
}

// The two numbers passed on follow the grid size: a grid of 4 degrees gives 3 and 2, a grid of 2
// gives 1 and 0.
ModelPrior priorOf(const SearchSpace& s, const char* type) {
  return ModelPrior(s.nCovs, s.nDegrees - 1, s.nDegrees - 2, s.continuous,
                    type);
}

// A log marginal likelihood that is a known function of the configuration,
// coarse enough that many models tie; not a number where the first and third
// covariates have 2 and 3 degrees of freedom, minus infinity where both have
// 3. One extra quantity: the sum of the configuration.
class ToyEvaluator : public ModelEvaluator {
 public:
  // Static, so that the brute force can ask for the same number without going through an evaluator
  // object or a ModelPar.
  static double value(const std::vector<double>& c) {
    // The rules on the first and third covariates need three of them.
    const bool three = c.size() > 2;
    if (three && c[0] == 2 && c[2] == 3) return NAN;
    if (three && c[0] == 3 && c[2] == 3) return -INFINITY;
    double s = 0.0;
    for (double x : c) s += x;
    // Multiples of a quarter are exact in binary, so equal values really tie and the index has to
    // decide between them. The configurations (0, 0, 0, 0) and (1, 0, 0, 1) both give 0.5: the
    // first as 0 + 0.5, the second as -0.5 + 1.
    double v = -0.25 * s;
    if (three && c[0] == c[2]) v += 0.5;
    if (c.size() > 3 && c[3] == 1) v += 1.0;
    return v;
  }
  double logMargLik(const ModelPar& model, double* extras) const override {
    // The extra quantity is written before the value is known, so models with a NaN or infinite
    // value carry a checkable extra as well.
    double s = 0.0;
    for (double x : model.config) s += x;
    extras[0] = s;
    return value(model.config);
  }
  int nExtras() const override { return 1; }
  const char* extraName(int) const override { return "size"; }
};

// A model of the brute force: decoded from its index independently of the
// enumeration's odometer.
struct BruteModel {
  std::uint64_t index;
  std::vector<double> config;
  // Position of each covariate's value in the grid of degrees; it picks the covariate's cell in
  // the table of masses.
  std::vector<int> degIndex;
  // May be NaN or minus infinity; it is kept as it came so that it can be compared bit for bit
  // with the streamed value.
  double logMargLik;
  double logPrior;
  double rankValue;  // log posterior, minus infinity when not a number
};

std::vector<BruteModel> bruteForce(const SearchSpace& s,
                                   const ModelPrior& prior) {
  std::uint64_t size = 1;
  // Each covariate multiplies the count by its number of values: 4 * 2 * 4 * 4 = 128 for the toy
  // space. No overflow check is made, so this is for small spaces.
  for (int j = 0; j < s.nCovs; ++j) size *= s.continuous[j] ? s.nDegrees : 2;
  std::vector<BruteModel> all;
  for (std::uint64_t i = 0; i < size; ++i) {
    std::vector<double> config(s.nCovs);
    std::uint64_t rest = i;
    // Mixed-radix decoding with the first covariate fastest. In the toy space index 37 gives 37 %
    // 4 = 1, then 9 % 2 = 1, then 4 % 4 = 0, then 1 % 4 = 1, hence the digits (1, 1, 0, 1); back
    // again, 1 + 4 * 1 + 8 * 0 + 32 * 1 = 37.
    for (int j = 0; j < s.nCovs; ++j) {
      const std::uint64_t r = s.continuous[j] ? s.nDegrees : 2;
      const int d = static_cast<int>(rest % r);
      rest /= r;
      // For a continuous covariate the digit is a position in the grid and must be looked up; on a
      // grid such as {0, 2, 3} the digit 1 means 2 degrees.
      config[j] = s.continuous[j] ? s.degrees[d] : d;  // 0/1 for the others
    }
    ModelPar m(config);
    // Fills m.degIndex, which is copied into the result below, so it has to run before the
    // push_back.
    m.compDegIndex(s.degrees);
    const double lml = ToyEvaluator::value(config);
    const double lp = prior.getLogPrior(m);
    const double post = lml + lp;
    // Models are appended in index order, so all[i].index == i. Tests rely on this when they look
    // a model up by its index or cut a range out with iterators.
    all.push_back({i, config, m.degIndex, lml, lp,
                   std::isnan(post) ? -INFINITY : post});
  }
  return all;
}

// The brute force's best "keep": larger log posterior first, then smaller
// index.
std::vector<BruteModel> bruteBest(std::vector<BruteModel> all,
                                  std::size_t keep) {
  // The comparison needs rankValue to be free of NaN, since a NaN would break the strict weak
  // ordering that the sort requires. Indices differ between models, so no two compare equal and
  // the order is fully determined. The vector is taken by value, which leaves the caller's copy in
  // index order.
  std::stable_sort(all.begin(), all.end(),
                   [](const BruteModel& a, const BruteModel& b) {
                     if (a.rankValue != b.rankValue) {
                       return a.rankValue > b.rankValue;
                     }
                     return a.index < b.index;
                   });
  // A keep larger than the number of models leaves them all in place, so the result can be shorter
  // than keep.
  if (all.size() > keep) all.resize(keep);
  return all;
}

bool sameKept(const std::vector<StreamModel>& a,
              const std::vector<StreamModel>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Values are compared by their bits so that two NaN models can match. The lengths of the
    // extras are checked here, before the loop below reads both lists with one index.
    if (a[i].index != b[i].index || !sameBits(a[i].logMargLik, b[i].logMargLik) ||
        !sameBits(a[i].logPrior, b[i].logPrior) ||
        a[i].extras.size() != b[i].extras.size()) {
      return false;
    }
    for (std::size_t k = 0; k < a[i].extras.size(); ++k) {
      if (!sameBits(a[i].extras[k], b[i].extras[k])) return false;
    }
  }
  return true;
}

// Results of the ranges between consecutive cut points.
std::vector<StreamResult> rangeResults(const SearchSpace& s,
                                       const ModelPrior& prior,
                                       const std::vector<std::uint64_t>& cuts,
                                       std::size_t keep) {
  const ToyEvaluator evaluator;
  std::vector<StreamResult> parts;
  // Writing the bound as i + 1 < size avoids the unsigned wrap of size - 1 on an empty list. The
  // five cuts {0, 50, 51, 51, 128} give four ranges, the third of them empty.
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    parts.push_back(streamSearch(s, prior, evaluator, cuts[i], cuts[i + 1], keep));
  }
  return parts;
}

// Four covariates, the second one 0/1: 4 * 2 * 4 * 4 = 128 models.
const std::vector<int> toyGrid = {0, 1, 2, 3};
const std::vector<bool> toyContinuous = {true, false, true, true};

// The accumulator adding every term with its exponential: the reference the
// skipping accumulator must match to the last bit.
struct PlainAccumulator {
  // The state stands for maxTerm + log(scaledSum), where scaledSum adds up exp(term - maxTerm). A
  // scaledSum of zero marks the empty state.
  long double maxTerm = -INFINITY;
  long double scaledSum = 0.0L;
  void add(long double x) {
    if (x > maxTerm) {
      // A new maximum rescales the old sum to the new reference and adds 1 for itself. After 0,
      // adding log(2) gives 1 * 0.5 + 1 = 1.5, and log(2) + log(1.5) = log(3). On the empty state
      // the old sum is 0 * exp(-infinity) = 0, which leaves exactly 1.
      scaledSum = scaledSum * std::exp(maxTerm - x) + 1.0L;
      // Must follow the rescaling, which still needs the old maximum.
      maxTerm = x;
    } else {
      scaledSum += std::exp(x - maxTerm);
    }
  }
  void merge(long double otherMax, long double otherSum) {
    // An empty other side changes nothing. The negated test also turns away a NaN sum, which a
    // plain <= 0 would let through.
    if (!(otherSum > 0.0L)) return;
    // An empty state takes over the other side unchanged, so no rounding enters and no infinite
    // maximum is subtracted.
    if (!(scaledSum > 0.0L)) {
      maxTerm = otherMax;
      scaledSum = otherSum;
      return;
    }
    if (otherMax > maxTerm) {
      // Both sums have to refer to the same maximum before they are added, so the side with the
      // smaller maximum is the one scaled down.
      scaledSum = scaledSum * std::exp(maxTerm - otherMax) + otherSum;
      maxTerm = otherMax;
    } else {
      scaledSum += otherSum * std::exp(otherMax - maxTerm);
    }
  }
};

// The members are compared by value, because a long double can carry padding bytes that memcmp
// would read too. A NaN in either state makes the result false.
bool sameBits(const LogAccumulator& a, const PlainAccumulator& b) {
  return a.maxTerm == b.maxTerm && a.scaledSum == b.scaledSum;
}

// A deterministic stream of uniforms in [0, 1).
struct Lcg {
  std::uint64_t state;
  long double next() {
    // Unsigned arithmetic wraps modulo 2^64 by definition, so a seed gives the same sequence
    // wherever the test runs.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the upper 53 bits, at most 2^53 - 1, and the divisor is 2^53, so the
    // quotient stays below 1.
    return static_cast<long double>(state >> 11) / 9007199254740992.0L;
  }
};

}  // namespace

context("Extended-precision log-sum-exp") {
  test_that("an empty accumulator is minus infinity") {
    const LogAccumulator empty;
    const long double v = empty.value();
    // The inner parentheses make the conjunction a single operand; Catch's assertion macros cannot
    // take a bare && apart.
    expect_true((std::isinf(v) && v < 0));
  }

  test_that("adding and merging give the direct log-sum-exp") {
    const std::vector<std::vector<long double>> cases = {
        {0.0L},
        {-3.0L, -1.0L, -2.0L, -0.5L, -7.25L},
        {5.0L, 5.0L, 5.0L},                       // ties
        {-1000.0L, -1000.5L, -999.0L, -1200.0L},  // beyond double's exp
        {10.0L, -10.0L, 3.0L, 700.0L, -700.0L, 699.5L, 1.0L},
        {-1e300L, 0.0L, 1e300L, 5e299L, -5e299L},  // 1e300 in scale
        {1e300L, 1e300L - 2.0L, -1e300L}};
    for (const auto& terms : cases) {
      const long double direct = directLogSumExp(terms);
      LogAccumulator all;
      for (long double t : terms) all.add(t);
      expect_true(closeTo(all.value(), direct, 1e-15));
      // Every split into a head and a tail, merged both ways round.
      for (std::size_t cut = 0; cut <= terms.size(); ++cut) {
        LogAccumulator head, tail;
        for (std::size_t i = 0; i < terms.size(); ++i) {
          (i < cut ? head : tail).add(terms[i]);
        }
        // The merges work on copies, since merge changes the accumulator it is called on and each
        // half is needed twice.
        LogAccumulator ht = head, th = tail;
        ht.merge(tail);
        th.merge(head);
        expect_true(closeTo(ht.value(), direct, 1e-15));
        expect_true(closeTo(th.value(), direct, 1e-15));
      }
    }
  }

  test_that("terms 1e300 apart keep the largest exactly") {
    LogAccumulator acc;
    acc.add(-1e300L);
    acc.add(1e300L);
    acc.add(0.0L);
    // Exact equality is the point here. Against a maximum of 1e300 the exponentials of the other
    // two terms underflow to zero, so the scaled sum is 1, its logarithm 0, and the maximum comes
    // back unrounded.
    expect_true(acc.value() == 1e300L);
    LogAccumulator small;
    small.add(-1e300L);
    expect_true(small.value() == -1e300L);
  }

  test_that("merging with an empty accumulator on either side") {
    LogAccumulator a;
    a.add(-2.0L);
    a.add(1.5L);
    const long double before = a.value();
    a.merge(LogAccumulator());
    // Compared with == and not with a tolerance: merging an empty accumulator must leave the value
    // as it was.
    expect_true(a.value() == before);
    LogAccumulator e;
    e.merge(a);
    expect_true(e.value() == before);
    LogAccumulator e1, e2;
    // Two empty sides have minus infinity as their maximum, and subtracting one from the other
    // would give NaN. The result must remain a clean minus infinity that can still be added to.
    e1.merge(e2);
    expect_true((std::isinf(e1.value()) && e1.value() < 0));
    // An emptied-then-filled accumulator goes on adding correctly.
    e1.add(0.0L);
    e1.add(0.0L);
    expect_true(closeTo(e1.value(), std::log(2.0L), 1e-15));
  }
  test_that("skipping negligible terms leaves every bit as adding them all") {
    // The logarithm of the relative spacing of long doubles: a term this far below the logarithm
    // of the sum is at the edge of being lost to rounding. With a 64-bit mantissa it is about
    // -43.7.
    const long double logEps = std::log(std::numeric_limits<long double>::epsilon());
    int skippable = 0, steps = 0;
    bool same = true;
    // Spreads of the terms below the running maximum, from a few units to
    // far beyond the range of a long double's exponential.
    const std::vector<long double> spreads = {50.0L, 2000.0L, 43600.0L, 438500.0L, 1e7L};
    for (std::size_t c = 0; c < spreads.size(); ++c) {
      // A different seed for each spread gives each its own sequence, and a failing one can be
      // repeated.
      Lcg rng{12345u + c};
      LogAccumulator acc;
      PlainAccumulator plain;
      // The terms hang below this level, which climbs as new maxima are drawn. Starting far below
      // zero makes the magnitudes large beside the differences between terms.
      long double top = -5.0e5L;
      for (int i = 0; i < 20000; ++i) {
        const long double u = rng.next();
        long double x;
        if (u < 0.02L) {
          top += 800.0L * rng.next();  // a new maximum now and then
          x = top;
        } else if (u < 0.5L && plain.scaledSum > 0.0L) {
          // Around the level of half an ulp of the scaled sum, both sides.
          x = plain.maxTerm + std::log(plain.scaledSum) + logEps +
              (rng.next() - 0.5L) * 6.0L;
        } else {
          x = top - spreads[c] * rng.next();
        }
        // Counts terms that surely cannot change the sum. Half an ulp of a sum S is more than S *
        // epsilon / 4, so adding anything smaller rounds back to S. The term must also not exceed
        // the maximum, since a new maximum rescales the state.
        if (plain.scaledSum > 0.0L && x <= plain.maxTerm &&
            std::exp(x - plain.maxTerm) < plain.scaledSum * std::numeric_limits<long double>::epsilon() / 4.0L) {
          ++skippable;
        }
        if (u > 0.97L) {
          // A merge of a scaled sum below one (or far below), above or
          // below the maximum, as the folding of the scaled sums does.
          const long double m = top - 3000.0L * (rng.next() - 0.3L);
          // Ranges from 1 down towards exp(-9000), which an extended long double can hold but a
          // double cannot.
          const long double sum = std::exp(-9000.0L * rng.next());
          acc.merge(LogAccumulator{m, sum});
          plain.merge(m, sum);
          // Keeps top level with a maximum brought in by the merge; otherwise the next new maximum
          // might not be one.
          if (m > top) top = m;
        } else {
          acc.add(x);
          plain.add(x);
        }
        ++steps;
        // One flag gathers 5 * 20000 = 100000 comparisons, made after each step so that a
        // difference is caught even if later terms would hide it.
        same = same && sameBits(acc, plain);
      }
    }
    expect_true(same);
    // The sequences hold many terms that the skip passes by.
    expect_true(skippable > steps / 4);
  }

  test_that("the skip after a direct write, at the edges of the range") {
    // A state written member by member (as results read back from R are)
    // and states far down in the range of a long double or not finite.
    const long double tiny = std::numeric_limits<long double>::min();
    // The pairs are a maximum and a scaled sum. tiny is the smallest normal number, so tiny / 1e10
    // lies in the subnormal range, and 1e-4000 and 1e4000 are beyond what a double can hold.
    const std::vector<std::pair<long double, long double>> starts = {
        {0.0L, 1.0L}, {0.0L, 1e-30L}, {10.0L, 1e-4000L}, {-3.0L, tiny * 3.0L},
        {-3.0L, tiny / 1e10L}, {1e6L, 1e4000L}, {0.0L, INFINITY}};
    bool same = true;
    for (const auto& st : starts) {
      LogAccumulator acc;
      acc.add(0.0L);
      acc.add(-1e5L);  // a bound from the first state
      // What is negligible depends on the state being replaced. With x = -50 the exponential is
      // about 2e-22, which rounds away beside the first state's sum of 1 but outweighs a sum of
      // 1e-30 by far. A skip decided from the first state would lose it.
      acc.maxTerm = st.first;
      acc.scaledSum = st.second;
      PlainAccumulator plain;
      plain.maxTerm = st.first;
      plain.scaledSum = st.second;
      // In steps of one half, x goes from 10000 below the written maximum to 200 above it. Terms
      // up to k = 0 are added under the maximum, and each of the last 400 becomes a new one.
      for (int k = -20000; k <= 400; ++k) {
        const long double x = st.first + static_cast<long double>(k) * 0.5L;
        acc.add(x);
        plain.add(x);
        same = same && sameBits(acc, plain);
        // A term of minus infinity has the exponential 0, so neither accumulator may change,
        // whatever its state.
        acc.add(-INFINITY);
        plain.add(-INFINITY);
        same = same && sameBits(acc, plain);
      }
    }
    expect_true(same);
  }
}

context("Size of an enumerated space") {
  test_that("the product of the grid sizes, two for 0/1 covariates") {
    expect_true(streamSpaceSize(spaceOf(toyGrid, toyContinuous)) == 128);
    expect_true(streamSpaceSize(spaceOf({0, 1, 2, 3, 4}, {true, false, true})) ==
                50);
    expect_true(streamSpaceSize(spaceOf({0, 1}, {true, true, true})) == 8);
    expect_true(streamSpaceSize(spaceOf({0, 1, 2}, {false, false})) == 4);
    // With no covariates the product is empty, and the space holds the single model without any.
    expect_true(streamSpaceSize(spaceOf({0, 1, 2}, {})) == 1);
  }

  test_that("up to 2^40 models, an error beyond") {
    const std::uint64_t limit = std::uint64_t(1) << 40;
    // A grid of {0, 1} gives two values per covariate, so forty covariates reach the limit
    // exactly; the limit itself is accepted.
    expect_true(streamSpaceSize(spaceOf({0, 1}, std::vector<bool>(40, true))) ==
                limit);
    expect_error(streamSpaceSize(spaceOf({0, 1}, std::vector<bool>(41, true))));
    // 4^20 = 2^40; one 0/1 covariate more is too many.
    expect_true(streamSpaceSize(spaceOf({0, 1, 2, 3},
                                        std::vector<bool>(20, true))) == limit);
    std::vector<bool> over(20, true);
    over.push_back(false);
    expect_error(streamSpaceSize(spaceOf({0, 1, 2, 3}, over)));
    // 3^26 < 2^40 < 3^26 * 3 with the factors far from a power of two.
    expect_true(streamSpaceSize(spaceOf({0, 1, 2}, std::vector<bool>(25, true))) ==
                847288609443ULL);
    // 3^25 = 847288609443 lies below 2^40 = 1099511627776, while 3^26 = 2541865828329 lies above
    // it.
    expect_error(streamSpaceSize(spaceOf({0, 1, 2}, std::vector<bool>(26, true))));
    // A continuous covariate on an empty grid has no value to take, which is refused instead of
    // counted as a space of size zero.
    expect_error(streamSpaceSize(spaceOf({}, {true})));
  }
}

context("Streamed enumeration against brute force") {
  test_that("normaliser, masses, best models and unevaluable ones") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "dependent");
    const ToyEvaluator evaluator;
    const std::vector<BruteModel> all = bruteForce(s, prior);
    expect_true(all.size() == 128);

    std::vector<long double> posts;
    // One list per covariate and grid position, laid out row by row: covariate j at position d is
    // cell j * nDegrees + d, which makes 16 cells for the toy space.
    std::vector<std::vector<long double>> massTerms(
        static_cast<std::size_t>(s.nCovs) * s.nDegrees);
    std::uint64_t nBad = 0;
    for (const BruteModel& m : all) {
      const double post = m.logMargLik + m.logPrior;
      // A NaN would spoil a sum, so such models are counted and left out. Minus infinity passes
      // on; directLogSumExp drops it, as its exponential is zero.
      if (std::isnan(post)) {
        ++nBad;
        continue;
      }
      posts.push_back(post);
      // A model adds its posterior to one cell for each covariate, so the cells of one covariate
      // together hold the whole normaliser.
      for (int j = 0; j < s.nCovs; ++j) {
        massTerms[static_cast<std::size_t>(j) * s.nDegrees + m.degIndex[j]]
            .push_back(post);
      }
    }
    expect_true(nBad == 8);  // c0 = 2, c2 = 3: 2 * 4 models
    for (std::size_t keep : {std::size_t(1), std::size_t(7), std::size_t(40),
                             std::size_t(128), std::size_t(500)}) {
      // Only the list of best models may depend on keep. The normaliser, the masses and the counts
      // have to cover the full range even when a single model is kept.
      const StreamResult r = streamSearch(s, prior, evaluator, 0, 128, keep);
      expect_true(r.nEvaluated == 128);
      expect_true(r.nBad == nBad);
      expect_true(closeTo(r.normaliser.value(), directLogSumExp(posts), 1e-15));
      expect_true(r.mass.size() == massTerms.size());
      for (std::size_t c = 0; c < massTerms.size(); ++c) {
        expect_true(closeTo(r.mass[c].value(), directLogSumExp(massTerms[c]),
                            1e-15));
      }
      const std::vector<BruteModel> best = bruteBest(all, keep);
      expect_true(r.best.size() == best.size());
      // Starting from the comparison of sizes keeps the loop from reading past the shorter list
      // when they differ.
      bool same = r.best.size() == best.size();
      for (std::size_t i = 0; same && i < best.size(); ++i) {
        double size = 0.0;
        for (double x : best[i].config) size += x;
        same = r.best[i].index == best[i].index &&
               sameBits(r.best[i].logMargLik, best[i].logMargLik) &&
               sameBits(r.best[i].logPrior, best[i].logPrior) &&
               r.best[i].extras.size() == 1 && r.best[i].extras[0] == size;
      }
      expect_true(same);
    }
    // A 0/1 covariate has mass on the grid positions of 0 and 1 alone.
    const StreamResult r = streamSearch(s, prior, evaluator, 0, 128, 3);
    // Row 1 belongs to the 0/1 covariate. Its value is never 2 or 3, so cells 6 and 7 receive no
    // term and stay at the minus infinity of an empty accumulator.
    expect_true(std::isinf(r.mass[1 * s.nDegrees + 2].value()));
    expect_true(std::isinf(r.mass[1 * s.nDegrees + 3].value()));
    expect_true(std::isfinite(r.mass[1 * s.nDegrees + 1].value()));
  }

  test_that("models that cannot be evaluated rank last, by index") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "flat");
    const ToyEvaluator evaluator;
    // keep equals the size of the space, so the list holds each model and the whole ranking can be
    // seen.
    const StreamResult r = streamSearch(s, prior, evaluator, 0, 128, 128);
    // The tail holds the not-a-number and minus-infinity models in index
    // order; before them every model has a finite log posterior.
    std::size_t firstLast = r.best.size();
    for (std::size_t i = 0; i < r.best.size(); ++i) {
      const double p = r.best[i].logMargLik + r.best[i].logPrior;
      if (!std::isfinite(p)) {
        firstLast = i;
        break;
      }
    }
    std::uint64_t nNan = 0, nNegInf = 0;
    bool tailOk = true;
    for (std::size_t i = firstLast; i < r.best.size(); ++i) {
      const double p = r.best[i].logMargLik + r.best[i].logPrior;
      if (std::isnan(p)) ++nNan;
      else if (std::isinf(p) && p < 0) ++nNegInf;
      else tailOk = false;
      // NaN and minus infinity share one rank, so the two kinds may alternate in the tail and the
      // index alone orders them.
      if (i > firstLast && r.best[i].index < r.best[i - 1].index) tailOk = false;
    }
    expect_true(tailOk);
    expect_true(nNan == 8);
    expect_true(nNegInf == 2 * 4);  // c0 = c2 = 3
    expect_true(r.nBad == 8);
    // The 8 NaN models and the 8 at minus infinity leave 112 finite ones in front.
    expect_true(firstLast == 128 - 16);
  }

  test_that("sub-ranges and out-of-range requests") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "dependent");
    const ToyEvaluator evaluator;
    const std::vector<BruteModel> all = bruteForce(s, prior);
    // A range starting mid-odometer decodes its first index correctly.
    const StreamResult r = streamSearch(s, prior, evaluator, 37, 90, 1000);
    // The brute force is in index order, so positions 37 to 89 are the models of the half-open
    // range: 90 - 37 = 53 of them.
    std::vector<BruteModel> sub(all.begin() + 37, all.begin() + 90);
    const std::vector<BruteModel> best = bruteBest(sub, 1000);
    bool same = r.best.size() == best.size() && r.nEvaluated == 53;
    for (std::size_t i = 0; same && i < best.size(); ++i) {
      same = r.best[i].index == best[i].index &&
             sameBits(r.best[i].logMargLik, best[i].logMargLik);
    }
    expect_true(same);
    // Equal ends are a valid empty range and give an empty result, while reversed ends below are
    // an error.
    const StreamResult empty = streamSearch(s, prior, evaluator, 5, 5, 3);
    expect_true((empty.best.empty() && empty.nEvaluated == 0));
    expect_true(std::isinf(empty.normaliser.value()));
    // The end is exclusive, so 128 is the largest one allowed and 129 is one too far.
    expect_error(streamSearch(s, prior, evaluator, 0, 129, 3));
    expect_error(streamSearch(s, prior, evaluator, 6, 5, 3));
    expect_error(streamSearch(s, prior, evaluator, 0, 128, 0));
    // The second covariate is 0/1 and needs the value 1, which this grid has no position for. Even
    // a range of one model is refused.
    const SearchSpace noOne = spaceOf({0, 2, 3}, toyContinuous);
    expect_error(streamSearch(noOne, priorOf(noOne, "flat"), evaluator, 0, 1, 1));
  }
}

// Log marginal likelihoods tens of thousands apart, by the index of a
// model of four 0/1 covariates: the terms leave the window of one shared
// scale both ways.
class SpreadEvaluator : public ModelEvaluator {
 public:
  static double value(std::uint64_t i) {
    static const double v[16] = {-3.0,    12000.0, 0.5,     -20000.0, 25000.0, 25000.5,
                                 -1e6,    7.0,     11999.0, 30000.0,  -30000.0, 1.0,
                                 2.0,     24999.0, -5.0,    0.0};
    return v[i];
  }
  double logMargLik(const ModelPar& model, double*) const override {
    std::uint64_t i = 0;
    // Reads the covariates as binary digits from the last to the first, which leaves the first as
    // the lowest bit. The configuration (1, 0, 0, 1) gives index 9 and so the value 30000.
    for (int j = 3; j >= 0; --j) i = 2 * i + (model.config[j] > 0 ? 1 : 0);
    return value(i);
  }
};

context("Sums of terms far apart") {
  test_that("the normaliser and every mass equal the direct log-sum-exp") {
    const SearchSpace s = spaceOf({0, 1}, {false, false, false, false});
    const ModelPrior prior = priorOf(s, "flat");
    const SpreadEvaluator evaluator;
    std::vector<long double> all;
    std::vector<std::vector<long double>> cells(static_cast<std::size_t>(s.nCovs) * 2);
    for (std::uint64_t i = 0; i < 16; ++i) {
      // The bare value goes in without the log prior, so the comparisons below also require the
      // flat prior to add nothing here.
      all.push_back(SpreadEvaluator::value(i));
      for (int j = 0; j < s.nCovs; ++j) {
        // Bit j of the index is the value of covariate j, and each covariate has two cells. Index
        // 9, with bits 1, 0, 0, 1 from the lowest up, goes to cells 1, 2, 4 and 7.
        cells[j * 2 + ((i >> j) & 1)].push_back(SpreadEvaluator::value(i));
      }
    }
    const StreamResult whole = streamSearch(s, prior, evaluator, 0, 16, 3);
    expect_true(closeTo(whole.normaliser.value(), directLogSumExp(all), 1e-15));
    bool massOk = true;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      massOk = massOk && closeTo(whole.mass[c].value(), directLogSumExp(cells[c]), 1e-15);
    }
    expect_true(massOk);
    // The best three whatever the split, and the sums to rounding.
    const std::vector<std::uint64_t> cuts = {0, 5, 6, 13, 16};
    std::vector<StreamResult> parts;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      parts.push_back(streamSearch(s, prior, evaluator, cuts[i], cuts[i + 1], 3));
    }
    const StreamResult merged = mergeStreams(parts, 3);
    expect_true(sameKept(merged.best, whole.best));
    // The largest values are 30000 at index 9, 25000.5 at index 5 and 25000 at index 4; 24999 at
    // index 13 just misses.
    expect_true((whole.best.size() == 3 && whole.best[0].index == 9 &&
                 whole.best[1].index == 5 && whole.best[2].index == 4));
    expect_true(closeTo(merged.normaliser.value(), whole.normaliser.value(), 1e-15));
    for (std::size_t c = 0; c < cells.size(); ++c) {
      massOk = massOk && closeTo(merged.mass[c].value(), whole.mass[c].value(), 1e-15);
    }
    expect_true(massOk);
  }
}

context("Merging streamed ranges") {
  test_that("every split gives the whole-range result") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "dependent");
    const ToyEvaluator evaluator;
    const std::vector<std::vector<std::uint64_t>> splits = {
        {0, 128},
        {0, 1, 128},
        {0, 127, 128},
        {0, 64, 128},
        {0, 50, 51, 51, 128},  // an empty range among them
        {0, 3, 17, 40, 41, 77, 100, 113, 128},
        {0, 0, 128, 128}};
    // keep below the number of models of a range, around it, and above the
    // space.
    for (std::size_t keep : {std::size_t(1), std::size_t(5), std::size_t(30),
                             std::size_t(128), std::size_t(1000)}) {
      const StreamResult whole = streamSearch(s, prior, evaluator, 0, 128, keep);
      for (const auto& cuts : splits) {
        // Built afresh for each merge, because mergeStreams empties the lists of its parts.
        std::vector<StreamResult> parts = rangeResults(s, prior, cuts, keep);
        const StreamResult merged = mergeStreams(parts, keep);
        expect_true(sameKept(merged.best, whole.best));
        expect_true(merged.best.size() == std::min<std::size_t>(keep, 128));
        // The sums need only agree to a tolerance, since another grouping of the same terms rounds
        // differently. The kept models above are compared bit for bit, as merging selects them
        // without recomputing.
        expect_true(closeTo(merged.normaliser.value(), whole.normaliser.value(),
                            1e-15));
        bool massOk = merged.mass.size() == whole.mass.size();
        for (std::size_t c = 0; massOk && c < whole.mass.size(); ++c) {
          massOk = closeTo(merged.mass[c].value(), whole.mass[c].value(), 1e-15);
        }
        expect_true(massOk);
        expect_true(merged.nEvaluated == 128);
        expect_true(merged.nBad == whole.nBad);
        // The parts in reverse order keep the same models.
        std::vector<StreamResult> reversed =
            rangeResults(s, prior, cuts, keep);
        // Higher indices now arrive first. Tied models must still be ordered by index and not by
        // the order in which their parts come.
        std::reverse(reversed.begin(), reversed.end());
        const StreamResult back = mergeStreams(reversed, keep);
        expect_true(sameKept(back.best, whole.best));
        expect_true(closeTo(back.normaliser.value(), whole.normaliser.value(),
                            1e-15));
      }
    }
  }

  test_that("a merge keeps fewer models than its parts hold") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "independent");
    // A keep of 1000 is more than each range holds, so the parts carry all their models and the
    // merge alone does the cutting down to 6.
    std::vector<StreamResult> parts =
        rangeResults(s, prior, {0, 40, 80, 128}, 1000);
    const StreamResult merged = mergeStreams(parts, 6);
    const std::vector<BruteModel> best = bruteBest(bruteForce(s, prior), 6);
    bool same = merged.best.size() == 6;
    for (std::size_t i = 0; same && i < 6; ++i) {
      same = merged.best[i].index == best[i].index;
    }
    expect_true(same);
    for (const StreamResult& p : parts) expect_true(p.best.empty());  // consumed
  }

  test_that("parts out of order merge as parts in order") {
    // Parts in order are merged run by run; a part whose models are out of
    // order (as a result edited by hand might be) is sorted with the rest.
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "dependent");
    const std::vector<std::uint64_t> cuts = {0, 3, 17, 40, 41, 77, 100, 113, 128};
    for (std::size_t keep : {std::size_t(5), std::size_t(128)}) {
      std::vector<StreamResult> inOrder = rangeResults(s, prior, cuts, keep);
      std::vector<StreamResult> shuffled = rangeResults(s, prior, cuts, keep);
      // Reversing turns each list from best first to worst first, while the sums and counts stay
      // as they are.
      for (StreamResult& part : shuffled) std::reverse(part.best.begin(), part.best.end());
      const StreamResult a = mergeStreams(inOrder, keep);
      const StreamResult b = mergeStreams(shuffled, keep);
      expect_true(sameKept(a.best, b.best));
      expect_true(a.best.size() == std::min<std::size_t>(keep, 128));
      // Equality of the two merges would also hold if both were wrongly ordered, so the order is
      // checked on its own.
      expect_true(std::is_sorted(a.best.begin(), a.best.end(), streamBetter));
    }
  }

  test_that("nothing to merge, or results of different spaces") {
    std::vector<StreamResult> none;
    // Without a part there is no space to take the shape of the result from.
    expect_error(mergeStreams(none, 3));
    const SearchSpace a = spaceOf(toyGrid, toyContinuous);
    // The same covariates on a grid of three degrees instead of four, so the tables of masses have
    // 12 and 16 cells and cannot be added cell by cell.
    const SearchSpace b = spaceOf({0, 1, 2}, toyContinuous);
    const ToyEvaluator evaluator;
    std::vector<StreamResult> mixed;
    mixed.push_back(streamSearch(a, priorOf(a, "flat"), evaluator, 0, 4, 2));
    mixed.push_back(streamSearch(b, priorOf(b, "flat"), evaluator, 0, 4, 2));
    expect_error(mergeStreams(mixed, 2));
  }
}

namespace {

// The toy values with a cheap value 0.75 below the full one, which stands in
// for it when it lies below the floor; the extra quantity says whether it
// did.
class ScreeningToy : public ModelEvaluator {
 public:
  // A rule whose floor lies at the median finite log posterior of the
  // models, so that many are screened and many are not.
  static ScreenRule medianRule(const std::vector<BruteModel>& all) {
    std::vector<double> posts;
    for (const BruteModel& b : all) {
      // Models at minus infinity, which include the NaN ones in rankValue, are left out, or they
      // would pull the median down.
      if (std::isfinite(b.rankValue)) posts.push_back(b.rankValue);
    }
    std::sort(posts.begin(), posts.end());
    // The floor is reference minus margin, so adding 1 to the median and giving a margin of 1 puts
    // it back at the median. At least one finite value is needed, or the index would be out of
    // range.
    return ScreenRule{posts[posts.size() / 2] + 1.0, 1.0};
  }

  double logMargLik(const ModelPar& model, double* extras) const override {
    extras[0] = 0.0;
    return ToyEvaluator::value(model.config);
  }
  double screenedLogMargLik(const ModelPar& model, double* extras,
                            double floor) const override {
    const double cheap = ToyEvaluator::value(model.config) - 0.75;
    extras[0] = cheap < floor ? 1.0 : 0.0;
    // The comparison is strict, so a cheap value exactly at the floor gets the full one. A NaN
    // compares false and also takes the full path, with the extra at 0; minus infinity is below a
    // finite floor and counts as screened.
    return cheap < floor ? cheap : ToyEvaluator::value(model.config);
  }
  int nExtras() const override { return 1; }
  const char* extraName(int) const override { return "screened"; }
};

}  // namespace

context("Screening in the searches") {
  test_that("the rule's floor") {
    const ScreenRule off;
    expect_true(!off.active());
    expect_true((std::isinf(off.floorFor(-1.0)) && off.floorFor(-1.0) < 0));
    const ScreenRule infinite{2.0, INFINITY};
    // An infinite margin puts the floor at minus infinity whatever the reference is, so the rule
    // counts as switched off.
    expect_true(!infinite.active());
    const ScreenRule rule{2.0, 0.5};
    expect_true(rule.active());
    // The floor on the log posterior is turned into one on the log marginal likelihood by taking
    // off the log prior: 2.0 - 0.5 - (-1.0) = 2.5.
    expect_true(rule.floorFor(-1.0) == 2.5);
    // An infinite reference gives an infinite floor, under which each finite cheap value lies.
    const ScreenRule every{INFINITY, 20.0};
    expect_true((std::isinf(every.floorFor(-3.0)) && every.floorFor(-3.0) > 0));
  }

  test_that("a range keeps the cheap value of the models below the floor, "
            "and splits merge alike") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "dependent");
    const ScreeningToy evaluator;
    const std::vector<BruteModel> all = bruteForce(s, prior);
    const ScreenRule rule = ScreeningToy::medianRule(all);
    // Formed from the rule and not from the median directly, so that any rounding from adding and
    // subtracting the 1 is included.
    const double floor = rule.reference - rule.margin;
    const StreamResult whole = streamSearch(s, prior, evaluator, 0, 128, 128, rule);
    int nScreened = 0, nFull = 0;
    bool right = whole.best.size() == 128;
    for (const StreamModel& m : whole.best) {
      // The kept list is in rank order, so the model is found by its index in the brute force.
      const BruteModel& b = all[m.index];
      // The same decision as in the evaluator, with the log prior moved to the other side: here a
      // cheap log posterior meets the floor, there a cheap log marginal likelihood meets the floor
      // less the log prior.
      const bool below = b.logMargLik - 0.75 + b.logPrior < floor;
      const double expected = below ? b.logMargLik - 0.75 : b.logMargLik;
      right = right && (std::isnan(expected) ? std::isnan(m.logMargLik)
                                             : sameBits(m.logMargLik, expected)) &&
              m.extras[0] == (below ? 1.0 : 0.0);
      if (below) ++nScreened;
      if (!below && std::isfinite(b.logMargLik)) ++nFull;
    }
    expect_true(right);
    // Both kinds have to occur in number, or one branch of the rule would pass without being
    // tried.
    expect_true((nScreened > 10 && nFull > 10));
    // Cut anywhere, the ranges decide alike.
    for (const std::vector<std::uint64_t>& cuts :
         {std::vector<std::uint64_t>{0, 1, 50, 51, 128},
          std::vector<std::uint64_t>{0, 64, 128}}) {
      std::vector<StreamResult> parts;
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        parts.push_back(
            streamSearch(s, prior, evaluator, cuts[i], cuts[i + 1], 9, rule));
      }
      const StreamResult merged = mergeStreams(parts, 9);
      bool same = merged.best.size() == 9;
      for (std::size_t i = 0; same && i < 9; ++i) {
        // The list of the whole range is sorted best first, so its first nine entries are what a
        // merge with keep 9 must return. The screening depends on the model and the rule alone,
        // never on where a range begins.
        same = merged.best[i].index == whole.best[i].index &&
               sameBits(merged.best[i].logMargLik, whole.best[i].logMargLik) &&
               merged.best[i].extras == whole.best[i].extras;
      }
      expect_true(same);
    }
    // Without a rule, every value is the full one.
    const StreamResult off = streamSearch(s, prior, evaluator, 0, 128, 128);
    bool full = true;
    for (const StreamModel& m : off.best) {
      const double expected = all[m.index].logMargLik;
      full = full && m.extras[0] == 0.0 &&
             (std::isnan(expected) ? std::isnan(m.logMargLik)
                                   : sameBits(m.logMargLik, expected));
    }
    expect_true(full);
  }

  test_that("the exhaustive search screens rows by the same rule") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "dependent");
    const ScreeningToy evaluator;
    const std::vector<BruteModel> all = bruteForce(s, prior);
    std::vector<int> values;
    for (int j = 0; j < s.nCovs; ++j) {
      // The inner loop runs over the models, so the values lie column by column: 128 entries for
      // the first covariate, then 128 for the next. Swapping the loops would scramble the
      // configurations.
      for (const BruteModel& b : all) values.push_back(static_cast<int>(b.config[j]));
    }
    const ConfigurationMatrix configs{values.data(), 128, s.nCovs};
    const ScreenRule rule = ScreeningToy::medianRule(all);
    const double floor = rule.reference - rule.margin;
    const ExhaustiveResult r =
        exhaustiveSearch(s, prior, configs, evaluator, false, rule);
    bool right = true;
    int nScreened = 0;
    // The rows were written in index order, so row i of the result belongs to all[i].
    for (std::size_t i = 0; i < all.size(); ++i) {
      const bool below = all[i].logMargLik - 0.75 + all[i].logPrior < floor;
      right = right && r.extras[0][i] == (below ? 1.0 : 0.0);
      if (below) {
        ++nScreened;
        right = right && sameBits(r.logMargLik[i], all[i].logMargLik - 0.75);
      }
    }
    expect_true(right);
    expect_true(nScreened > 10);
  }
}

namespace {

// The meta pattern of a brute-force model: digits 0 excluded, 1 linear, 2
// smooth, mixed radix with the first covariate fastest.
std::uint32_t bruteMetaPattern(const std::vector<double>& config,
                               const std::vector<int>& radix) {
  std::uint32_t pattern = 0, weight = 1;
  for (std::size_t j = 0; j < config.size(); ++j) {
    // Degrees 2 and 3 both become digit 2, so several models can share a pattern. On radices {3,
    // 2, 3, 3} the weights are 1, 3, 6 and 18, and the configuration (3, 1, 0, 2) gives 2 + 3 + 0
    // + 36 = 41.
    const std::uint32_t digit = config[j] == 0 ? 0 : (config[j] == 1 ? 1 : 2);
    pattern += digit * weight;
    weight *= static_cast<std::uint32_t>(radix[j]);
  }
  return pattern;
}

// Log marginal likelihoods of a space of two covariates on the grid 0..3,
// tens of thousands apart, by the index of the model.
class SpreadSplineEvaluator : public ModelEvaluator {
 public:
  static double value(const std::vector<double>& c) {
    static const double v[16] = {-3.0,    12000.0, 0.5,     -20000.0, 25000.0, 25000.5,
                                 -1e6,    7.0,     11999.0, 30000.0,  -30000.0, 1.0,
                                 2.0,     24999.0, -5.0,    0.0};
    // The first covariate is fastest, as in the enumeration: (1, 2) is index 1 + 4 * 2 = 9, with
    // the value 30000.
    return v[static_cast<int>(c[0]) + 4 * static_cast<int>(c[1])];
  }
  double logMargLik(const ModelPar& model, double*) const override {
    return value(model.config);
  }
};

// Whether two sets of meta masses hold the same patterns with masses equal
// to a relative tolerance (zero: the same bits).
bool sameMeta(const MetaMasses& a, const MetaMasses& b, double rel) {
  if (a.accumulated != b.accumulated || a.radix != b.radix ||
      a.pattern != b.pattern || a.mass.size() != b.mass.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.mass.size(); ++k) {
    const long double x = a.mass[k].value(), y = b.mass[k].value();
    // A tolerance of zero compares the long doubles directly, as closeTo would first narrow them
    // to double and miss differences in the last bits. Both tests are negated so that a NaN counts
    // as different.
    if (rel == 0.0 ? !(x == y) : !closeTo(x, y, rel)) return false;
  }
  return true;
}

}  // namespace

context("Meta models of the streamed enumeration") {
  test_that("the patterns are summed for spaces with smooth covariates alone") {
    expect_true((metaRadices(spaceOf(toyGrid, toyContinuous)) ==
                 std::vector<int>{3, 2, 3, 3}));
    // On the grid {0, 1} no covariate can go beyond linear, so a pattern would merely repeat the
    // model; an empty list says that no patterns are summed.
    expect_true(metaRadices(spaceOf({0, 1}, {true, true, false})).empty());
    expect_true(metaRadices(spaceOf({0, 1, 2}, {false, false})).empty());
    // 3^12 = 531441 patterns; one covariate more is beyond 2^20.
    expect_true(metaRadices(spaceOf({0, 1, 2}, std::vector<bool>(12, true))).size() == 12);
    // 3^13 = 1594323, above 2^20 = 1048576.
    expect_true(metaRadices(spaceOf({0, 1, 2}, std::vector<bool>(13, true))).empty());
    std::vector<bool> withBinary(12, true);
    withBinary.push_back(false);
    // One 0/1 covariate doubles the 531441 patterns to 1062882, just over 2^20.
    expect_true(metaRadices(spaceOf({0, 1, 2}, withBinary)).empty());
    expect_true(metaRadices(spaceOf({0, 1, 2}, std::vector<bool>(20, false))).empty());
    std::vector<bool> oneSmooth(20, false);
    oneSmooth[7] = true;
    expect_true(metaRadices(spaceOf({0, 1, 2}, oneSmooth)).empty());  // 3 * 2^19
    oneSmooth.pop_back();
    // Removing one 0/1 covariate halves the count from 1572864 to 786432, which fits.
    expect_true(metaRadices(spaceOf({0, 1, 2}, oneSmooth)).size() == 19);  // 3 * 2^18
  }

  test_that("the mass of every pattern against brute force, and its merge") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "dependent");
    const ToyEvaluator evaluator;
    const std::vector<int> radix = metaRadices(s);
    std::vector<std::vector<long double>> terms(3 * 2 * 3 * 3);
    for (const BruteModel& m : bruteForce(s, prior)) {
      const double post = m.logMargLik + m.logPrior;
      // Such models add no mass, so a pattern made up of them alone must not appear in the result
      // at all.
      if (std::isnan(post) || post == -INFINITY) continue;
      terms[bruteMetaPattern(m.config, radix)].push_back(post);
    }
    const StreamResult whole = streamSearch(s, prior, evaluator, 0, 128, 5);
    expect_true(whole.meta.accumulated);
    expect_true(whole.meta.radix == radix);
    std::vector<std::uint32_t> touched;
    for (std::uint32_t p = 0; p < terms.size(); ++p) {
      if (!terms[p].empty()) touched.push_back(p);
    }
    // The patterns with a term, in increasing order.
    expect_true(whole.meta.pattern == touched);
    bool massOk = whole.meta.mass.size() == touched.size();
    for (std::size_t k = 0; massOk && k < touched.size(); ++k) {
      massOk = closeTo(whole.meta.mass[k].value(), directLogSumExp(terms[touched[k]]), 1e-15);
    }
    expect_true(massOk);
    const std::vector<std::vector<std::uint64_t>> splits = {
        {0, 1, 128}, {0, 64, 128}, {0, 50, 51, 51, 128}, {0, 3, 17, 40, 41, 77, 100, 113, 128}};
    for (const auto& cuts : splits) {
      std::vector<StreamResult> parts = rangeResults(s, prior, cuts, 5);
      // A second set of the same parts, because the merge below uses up the first and the folding
      // needs its own.
      std::vector<StreamResult> again = rangeResults(s, prior, cuts, 5);
      const StreamResult merged = mergeStreams(parts, 5);
      expect_true(sameMeta(merged.meta, whole.meta, 1e-15));
      // Folded one part at a time: the same bits as all at once.
      std::vector<StreamResult> first(1);
      first[0] = std::move(again[0]);
      StreamResult folded = mergeStreams(first, 5);
      for (std::size_t i = 1; i < again.size(); ++i) {
        std::vector<StreamResult> pair(2);
        pair[0] = std::move(folded);
        pair[1] = std::move(again[i]);
        folded = mergeStreams(pair, 5);
      }
      // Zero tolerance: merging must amount to the same additions in the same order whether the
      // parts come at once or one after another.
      expect_true(sameMeta(folded.meta, merged.meta, 0.0));
    }
    // A part without meta masses drops them from the merge.
    std::vector<StreamResult> parts = rangeResults(s, prior, {0, 64, 128}, 5);
    // A default MetaMasses is not marked as accumulated. Keeping the other part's masses would
    // pass half of the space off as the whole.
    parts[1].meta = MetaMasses();
    expect_true(!mergeStreams(parts, 5).meta.accumulated);
    // Parts of spaces with other patterns do not merge.
    std::vector<StreamResult> mixed = rangeResults(s, prior, {0, 64, 128}, 5);
    // Raises the 0/1 covariate's radix from 2 to 3, so the same pattern number would mean
    // different models in the two parts.
    mixed[1].meta.radix[1] = 3;
    expect_error(mergeStreams(mixed, 5));
  }

  test_that("terms far apart: every pattern equals the direct log-sum-exp") {
    const SearchSpace s = spaceOf({0, 1, 2, 3}, {true, true});
    const ModelPrior prior = priorOf(s, "flat");
    const SpreadSplineEvaluator evaluator;
    const std::vector<int> radix = metaRadices(s);
    expect_true((radix == std::vector<int>{3, 3}));
    std::vector<std::vector<long double>> terms(9);
    for (const BruteModel& m : bruteForce(s, prior)) {
      // Unlike in the test with the spread 0/1 space, the log prior is added here, so nothing is
      // assumed about its value.
      terms[bruteMetaPattern(m.config, radix)].push_back(
          SpreadSplineEvaluator::value(m.config) + m.logPrior);
    }
    const StreamResult whole = streamSearch(s, prior, evaluator, 0, 16, 2);
    bool massOk = whole.meta.pattern.size() == 9;
    for (std::size_t k = 0; massOk && k < 9; ++k) {
      // The grid reaches each of the 3 * 3 patterns, so pattern k stands at position k. A pattern
      // with both covariates smooth gathers 2 * 2 = 4 models, one with neither smooth just one.
      massOk = whole.meta.pattern[k] == k &&
               closeTo(whole.meta.mass[k].value(), directLogSumExp(terms[k]), 1e-15);
    }
    expect_true(massOk);
    std::vector<StreamResult> spread;
    for (std::size_t i = 0; i + 1 < 5; ++i) {
      const std::uint64_t cuts[5] = {0, 5, 6, 13, 16};
      spread.push_back(streamSearch(s, prior, evaluator, cuts[i], cuts[i + 1], 2));
    }
    expect_true(sameMeta(mergeStreams(spread, 2).meta, whole.meta, 1e-15));
  }
}

namespace {

// Every field of two results the same to the last bit: kept models, the
// normaliser, masses, meta masses and counts.
bool sameResult(const StreamResult& a, const StreamResult& b) {
  // The sizes are settled here, which lets the loops below index both results by the length of the
  // first.
  if (!sameKept(a.best, b.best) || a.nEvaluated != b.nEvaluated || a.nBad != b.nBad ||
      a.mass.size() != b.mass.size() || a.meta.accumulated != b.meta.accumulated ||
      a.meta.radix != b.meta.radix || a.meta.pattern != b.meta.pattern ||
      a.meta.mass.size() != b.meta.mass.size()) {
    return false;
  }
  const auto same = [](const LogAccumulator& x, const LogAccumulator& y) {
    // The members are compared as well as the value, because different states can stand for the
    // same number: a maximum of 0 with sum 2 and a maximum of log(2) with sum 1 both mean log(2).
    return x.maxTerm == y.maxTerm && x.scaledSum == y.scaledSum && x.value() == y.value();
  };
  if (!same(a.normaliser, b.normaliser)) return false;
  for (std::size_t c = 0; c < a.mass.size(); ++c) {
    if (!same(a.mass[c], b.mass[c])) return false;
  }
  for (std::size_t k = 0; k < a.meta.mass.size(); ++k) {
    if (!same(a.meta.mass[k], b.meta.mass[k])) return false;
  }
  return true;
}

// The merge of the ranges between the cut points run one by one, after the
// merge of the ranges before cuts[from] (none when from is 0).
StreamResult oneByOne(const SearchSpace& s, const ModelPrior& prior,
                      const ModelEvaluator& evaluator, const std::vector<std::uint64_t>& cuts,
                      std::size_t keep, std::size_t from) {
  std::vector<StreamResult> head, parts;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    (i < from ? head : parts).push_back(
        streamSearch(s, prior, evaluator, cuts[i], cuts[i + 1], keep));
  }
  // The merged head goes in front as if it were one earlier range. How terms are grouped affects
  // the rounding, so a comparison to the last bit has to repeat this grouping exactly.
  if (!head.empty()) parts.insert(parts.begin(), mergeStreams(head, keep));
  return mergeStreams(parts, keep);
}

}  // namespace

context("Consecutive ranges walked as one") {
  test_that("the merge of the ranges run one by one, to the last bit") {
    // Ties in log marginal likelihood, models that cannot be evaluated or
    // have minus infinity, meta masses (the toy space); terms far apart that
    // move the shared scale within a range (the spread spaces).
    const SearchSpace toy = spaceOf(toyGrid, toyContinuous);
    const SearchSpace spread = spaceOf({0, 1}, {false, false, false, false});
    const SearchSpace spreadSpline = spaceOf({0, 1, 2, 3}, {true, true});
    const ToyEvaluator toyEvaluator;
    const SpreadEvaluator spreadEvaluator;
    const SpreadSplineEvaluator splineEvaluator;
    struct Case {
      // Space and evaluator are held by pointer; they are locals declared above and outlive the
      // cases. A copy through the evaluator's base class would not be possible without losing its
      // own value function.
      const SearchSpace* space;
      const ModelEvaluator* evaluator;
      std::vector<std::vector<std::uint64_t>> splits;
    };
    const std::vector<Case> cases = {
        {&toy, &toyEvaluator,
         {{0, 128},
          {0, 1, 128},
          {0, 64, 128},
          {0, 50, 51, 51, 128},
          {0, 0, 128, 128},
          {0, 3, 17, 40, 41, 77, 100, 113, 128},
          {5, 9, 9, 60, 61},
          {0, 16, 32, 48, 64, 80, 96, 112, 128}}},
        {&spread, &spreadEvaluator, {{0, 16}, {0, 5, 6, 13, 16}, {0, 1, 2, 3, 9, 15, 16}}},
        {&spreadSpline, &splineEvaluator, {{0, 16}, {0, 5, 6, 13, 16}, {2, 2, 7, 11}}}};
    bool allSame = true;
    int compared = 0;
    for (const Case& c : cases) {
      for (const char* type : {"dependent", "flat"}) {
        const ModelPrior prior = priorOf(*c.space, type);
        for (const auto& cuts : c.splits) {
          for (std::size_t keep : {std::size_t(1), std::size_t(4), std::size_t(30),
                                   std::size_t(1000)}) {
            // From the start, and after a merge of the first ranges (with the
            // floor of its last kept model, as the batches of a search).
            for (std::size_t from = 0; from + 1 < cuts.size(); ++from) {
              const StreamResult expected = oneByOne(*c.space, prior, *c.evaluator, cuts,
                                                     keep, from);
              // The head ranges are run again, since oneByOne merges and uses up its own.
              std::vector<StreamResult> head;
              for (std::size_t i = 0; i < from; ++i) {
                head.push_back(
                    streamSearch(*c.space, prior, *c.evaluator, cuts[i], cuts[i + 1], keep));
              }
              StreamResult before;
              StreamModel floor{0, 0.0, 0.0, {}};
              bool hasFloor = false;
              if (!head.empty()) {
                before = mergeStreams(head, keep);
                // A floor makes sense only once keep models are held. With fewer, any further
                // model still belongs in the list, however low it ranks.
                if (before.best.size() >= keep) {
                  const StreamModel& last = before.best[keep - 1];
                  // The floor carries the whole log posterior in its logMargLik field and a log
                  // prior of 0, so the two fields still add up to the value models are ranked by.
                  floor = StreamModel{last.index, last.logMargLik + last.logPrior, 0.0, {}};
                  // If the last kept model is NaN or at minus infinity, no floor is passed, as
                  // ties at that rank are settled by index.
                  hasFloor = std::isfinite(floor.logMargLik);
                }
              }
              // Starts at cuts[from], the end of the last head range, so the walk goes on without
              // a gap or an overlap.
              const std::vector<std::uint64_t> rest(cuts.begin() + from, cuts.end());
              const StreamResult walked = streamSearchRanges(
                  *c.space, prior, *c.evaluator, rest, keep, ScreenRule(),
                  head.empty() ? nullptr : &before, hasFloor ? &floor : nullptr);
              allSame = allSame && sameResult(walked, expected);
              ++compared;
            }
          }
        }
      }
    }
    expect_true(allSame);
    // The splits have 32, 11 and 8 ranges, 51 in total; with two priors and four values of keep
    // that makes 408 comparisons. The bound shows that the nested loops really ran.
    expect_true(compared > 200);
  }

  test_that("cut points out of order or outside the space are refused") {
    const SearchSpace s = spaceOf(toyGrid, toyContinuous);
    const ModelPrior prior = priorOf(s, "flat");
    const ToyEvaluator evaluator;
    // One cut point bounds no range, so at least two are needed.
    expect_error(streamSearchRanges(s, prior, evaluator, {0}, 3));
    expect_error(streamSearchRanges(s, prior, evaluator, {0, 9, 5}, 3));
    expect_error(streamSearchRanges(s, prior, evaluator, {0, 64, 129}, 3));
    expect_error(streamSearchRanges(s, prior, evaluator, {0, 128}, 0));
    // A merge of another space's results.
    const SearchSpace other = spaceOf({0, 1, 2}, toyContinuous);
    StreamResult before = streamSearch(other, priorOf(other, "flat"), evaluator, 0, 4, 2);
    // The cuts go on at 4, where the earlier result ended, so the differing grid is the one thing
    // wrong with this call.
    expect_error(streamSearchRanges(s, prior, evaluator, {4, 128}, 3, ScreenRule(), &before));
  }
}
