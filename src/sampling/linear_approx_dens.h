// A density that is piecewise linear between given points of an unnormalised
// log density, zero outside a slightly widened range, with exact sampling by
// inversion of its distribution function.
#ifndef QUILLMOOR_SAMPLING_LINEAR_APPROX_DENS_H
#define QUILLMOOR_SAMPLING_LINEAR_APPROX_DENS_H

#include <cstdint>
#include <deque>
#include <vector>

namespace quillmoor {

class LinApproxDens {
 public:
  // args in any order; logDens[i] is the log unnormalised density at args[i].
  // Non-finite log densities are dropped. Throws std::invalid_argument when
  // the lengths differ or nothing finite is left, and std::domain_error
  // ("LinApproxDens: not finite approximation detected") when the normalised
  // density is not finite.
  LinApproxDens(const std::vector<double>& args,
                const std::vector<double>& logDens);

  // The normalised density at x (0 outside the grid).
  double dens(double x) const;

  // One draw; consumes exactly one uniform number of R's generator.
  double sample() const;

  const std::deque<double>& getGridArgs() const { return gridArgs; }
  const std::deque<double>& getGridDens() const { return gridDens; }
  const std::vector<double>& getGridCdf() const { return gridCdf; }

 private:
  std::deque<double> gridArgs;
  std::deque<double> gridDens;
  std::vector<double> gridCdf;
  std::uint32_t nGrid;
};

}  // namespace quillmoor

#endif
