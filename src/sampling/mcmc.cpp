// The GLM posterior sampler: z proposals from the piecewise-linear
// approximation of its marginal posterior, coefficient proposals from the
// normal approximation of a few IWLS iterations at that z.
#include "sampling/mcmc.h"

#include <cmath>

#include "boundary/convert.h"
#include "boundary/status_bar.h"
#include "glm/iwls.h"
#include "numerics/random.h"
#include "sampling/chib.h"

namespace quillmoor {

namespace {

const double IWLS_EPSILON = 1.4901161193847656e-08;  // 2^-26

// Debug lines carry the 0-based iteration number.
void debugLine(bool debug, const char* format, std::uint32_t i) {
  if (debug) Rprintf(format, static_cast<int>(i));
}

}  // namespace

McmcRun glmGetSamples(const ModelPar& model, const GlmModelData& data,
                      const McmcOptions& options,
                      const Computation& computation) {
  const bool debug = computation.debug;
  // One generator stream for the whole run.
  RngBracket bracket;
  const ZdensApprox zApprox(model, data, computation);
  Iwls iwls(model, data, false, IWLS_EPSILON, debug);
  McmcRun run(zApprox, Samples(model, data, options.samples));
  Samples& samples = run.samples;
  const std::uint32_t k = options.nIwlsIterations;

  // IWLS from the coefficients `coefs` (or the linear predictor `linPred`)
  // at z; the result is the Iwls object's results afterwards.
  auto fromCoefs = [&](const arma::vec& coefs, double z) -> const IwlsResults& {
    iwls.startWithNewCoefs(k, std::exp(z), coefs);
    return iwls.results;
  };
  auto fromLinPred = [&](const arma::vec& linPred,
                         double z) -> const IwlsResults& {
    iwls.startWithNewLinPred(k, std::exp(z), linPred);
    return iwls.results;
  };

  // The high-density point theta*.
  const unsigned int initialIterations =
      iwls.startWithNewLinPred(30, std::exp(zApprox.zMode), data.linPredStart);
  if (debug) {
    Rprintf("\ncpp_sampleGlm: Initial IWLS for high density point finished "
            "after %d iterations",
            static_cast<int>(initialIterations));
  }
  McmcState proposal(zApprox, iwls.nCoefs, data.nObs);
  proposal.proposalInfo = iwls.results;
  proposal.parameter.coefs = iwls.results.coefs;
  proposal.parameter.z = zApprox.zMode;
  proposal.logUnPosteriorDens = iwls.computeLogUnPosteriorDens(proposal.parameter);

  const McmcState high(proposal);
  McmcState current(proposal);

  const StatusBar statusBar(computation.verbose, 20, 5,
                            static_cast<int>(options.iterations));
  if (debug) Rprintf("\ncpp_sampleGlm: Starting MCMC loop");

  for (std::uint32_t i = 0; i < options.iterations; ++i) {
    // Before any draw, so that an interrupt cannot change the stream.
    checkInterrupt();
    debugLine(debug, "\ncpp_sampleGlm: Starting iteration no. %d", i);
    runGuardedIteration(i, [&]() {
      // Proposal: z, then coefficients from IWLS at the current ones.
      proposal.parameter.z = zApprox.sample();
      proposal.proposalInfo = fromCoefs(proposal.parameter.coefs,
                                        proposal.parameter.z);
      proposal.parameter.coefs =
          drawNormalVector(proposal.proposalInfo.coefs,
                           proposal.proposalInfo.qFactor);
      proposal.logUnPosteriorDens =
          iwls.computeLogUnPosteriorDens(proposal.parameter);

      // The reverse move, from the proposal back to the current state.
      McmcState reverse(current);
      reverse.proposalInfo = fromCoefs(proposal.parameter.coefs, reverse.parameter.z);

      const double ratio =
          std::exp((proposal.logUnPosteriorDens - current.logUnPosteriorDens) +
                   (reverse.computeLogProposalDens() -
                    proposal.computeLogProposalDens()));
      if (unif() < ratio) {
        current.parameter = proposal.parameter;
        current.logUnPosteriorDens = proposal.logUnPosteriorDens;
        current.proposalInfo = proposal.proposalInfo;
        ++run.nAccepted;
      } else {
        proposal.parameter = current.parameter;
        proposal.logUnPosteriorDens = current.logUnPosteriorDens;
        proposal.proposalInfo = current.proposalInfo;
      }

      if (!options.isStored(i)) return;
      debugLine(debug, "\ncpp_sampleGlm: Storing samples of iteration no. %d", i);
      samples.storeParameters(current.parameter);
      if (debug) {
        Rprintf("\ncpp_sampleGlm: Compute marginal likelihood estimation terms");
      }

      // Denominator: acceptance probability of a fresh proposal from theta*.
      McmcState draw(high);
      draw.parameter.z = zApprox.sample();
      draw.proposalInfo = fromLinPred(high.proposalInfo.linPred, draw.parameter.z);
      draw.parameter.coefs = drawNormalVector(draw.proposalInfo.coefs,
                                              draw.proposalInfo.qFactor);
      draw.logUnPosteriorDens = iwls.computeLogUnPosteriorDens(draw.parameter);
      const double a = draw.computeLogProposalDens();
      McmcState back(high);
      back.proposalInfo = fromCoefs(draw.parameter.coefs, high.parameter.z);
      const double b = back.computeLogProposalDens();
      const double denominator = std::exp(std::fmin(
          0.0, b + draw.logUnPosteriorDens - high.logUnPosteriorDens - a));

      // Numerator: the move from the current state to theta*, with the
      // density of proposing it.
      McmcState fromHigh(proposal);
      fromHigh.proposalInfo = fromLinPred(high.proposalInfo.linPred,
                                          fromHigh.parameter.z);
      const double c = fromHigh.computeLogProposalDens();
      McmcState toHigh(high);
      toHigh.proposalInfo = fromCoefs(proposal.parameter.coefs, high.parameter.z);
      const double d = toHigh.computeLogProposalDens();
      const double numerator = std::exp(std::fmin(
          d, high.logUnPosteriorDens - proposal.logUnPosteriorDens + c));

      samples.storeTerms(numerator, denominator);
    });
    debugLine(debug, "\ncpp_sampleGlm: Finished iteration no. %d", i);
    statusBar.showProgress(static_cast<int>(i) + 1);
  }

  if (debug) Rprintf("\ncpp_sampleGlm: Finished MCMC loop");
  run.acceptanceRatio = static_cast<double>(run.nAccepted) /
                        static_cast<double>(options.iterations);
  run.mcmcEstimate =
      getLogMargLikEst(samples.numeratorTerms, samples.denominatorTerms,
                       high.logUnPosteriorDens, run.mcmcSe, 40);
  return run;
}

}  // namespace quillmoor
