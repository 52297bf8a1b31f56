// Priors on the g-prior scale factor g: hyper-g, hyper-g/n, inverse gamma and
// a user-supplied log density given as an R function.
#ifndef QUILLMOOR_GLM_G_PRIORS_H
#define QUILLMOOR_GLM_G_PRIORS_H

#include <RcppArmadillo.h>

#include <memory>

#include "boundary/r_function.h"

namespace quillmoor {

class GPrior {
 public:
  // log p(g), the log density of g itself (not of log g).
  virtual double logDens(double g) const = 0;
  virtual ~GPrior() {}
};

class HypergPrior : public GPrior {
 public:
  explicit HypergPrior(double a_) : a(a_) {}
  double logDens(double g) const override;
  double a;
};

class HypergnPrior : public GPrior {
 public:
  HypergnPrior(double a_, double n_) : a(a_), n(n_) {}
  double logDens(double g) const override;
  double a;
  double n;
};

class InvGammaGPrior : public GPrior {
 public:
  InvGammaGPrior(double a_, double b_) : a(a_), b(b_) {}
  double logDens(double g) const override;
  double a;
  double b;
};

class CustomGPrior : public GPrior {
 public:
  explicit CustomGPrior(SEXP function) : logDensFunction(function) {}
  double logDens(double g) const override { return logDensFunction(g); }
  RFunction logDensFunction;
};

// From an S4 object of class "HypergPrior" (slot "a"), "HypergnPrior" ("a",
// "n"), "InvGammaGPrior" ("a", "b") or "CustomGPrior" ("logDens"); any other
// class is the R error "g-prior not implemented!".
std::unique_ptr<GPrior> makeGPrior(SEXP object);

}  // namespace quillmoor

#endif
