// The Chib-Jeliazkov estimate of a log marginal likelihood from the terms
// collected along the sampler's chain, with a delta-method standard error
// from a Bartlett-weighted long-run covariance of the two means.
#ifndef QUILLMOOR_SAMPLING_CHIB_H
#define QUILLMOOR_SAMPLING_CHIB_H

#include <cstdint>
#include <vector>

namespace quillmoor {

// logUnPosteriorDensHigh - log(mean(numerator) / mean(denominator)). se is
// NA with fewer than nLags terms. No terms, or term vectors of different
// lengths, are an error.
double getLogMargLikEst(const std::vector<double>& numeratorTerms,
                        const std::vector<double>& denominatorTerms,
                        double logUnPosteriorDensHigh, double& se,
                        std::uint32_t nLags);

}  // namespace quillmoor

#endif
