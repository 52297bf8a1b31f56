// Link functions between the mean and the linear predictor, with the
// thresholds and clamps of R's own family objects.
#ifndef QUILLMOOR_GLM_LINKS_H
#define QUILLMOOR_GLM_LINKS_H

#include <memory>
#include <string>

namespace quillmoor {

enum class LinkType { logit, probit, cloglog, log, identity, inverse };

// "logit", "probit", "cloglog", "log", "identity", "inverse"; any other name
// is the R error "Link not implemented!".
LinkType parseLink(const std::string& name);

class Link {
 public:
  virtual double linkfun(double mu) const = 0;
  virtual double linkinv(double eta) const = 0;
  virtual double mu_eta(double eta) const = 0;
  virtual ~Link() {}
};

class LogitLink : public Link {
 public:
  double linkfun(double mu) const override;
  double linkinv(double eta) const override;
  double mu_eta(double eta) const override;
};

class ProbitLink : public Link {
 public:
  ProbitLink();
  double linkfun(double mu) const override;
  double linkinv(double eta) const override;
  double mu_eta(double eta) const override;

  double thresh;
};

class CloglogLink : public Link {
 public:
  double linkfun(double mu) const override;
  double linkinv(double eta) const override;
  double mu_eta(double eta) const override;
};

class LogLink : public Link {
 public:
  double linkfun(double mu) const override;
  double linkinv(double eta) const override;
  double mu_eta(double eta) const override;
};

class IdentityLink : public Link {
 public:
  double linkfun(double mu) const override { return mu; }
  double linkinv(double eta) const override { return eta; }
  double mu_eta(double) const override { return 1.0; }
};

class InverseLink : public Link {
 public:
  double linkfun(double mu) const override { return 1.0 / mu; }
  double linkinv(double eta) const override { return 1.0 / eta; }
  double mu_eta(double eta) const override { return (-1.0 / eta) / eta; }
};

std::unique_ptr<Link> makeLink(LinkType type);

}  // namespace quillmoor

#endif
