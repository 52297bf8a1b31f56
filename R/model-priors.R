#' Priors over the model space
#'
#' The searches take the prior over models by name (`model_prior`). Notation:
#' p covariates, of which those flagged "may be smooth" have the grid of
#' degrees 0, 1, d_2, ..., d_m (m nonzero degrees, m - 1 spline degrees) and
#' the others 0, 1; a model includes k covariates, kc of them among those that
#' may be smooth, s of those as splines (degrees above 1).
#'
#' \describe{
#'   \item{`"dependent"` (the default)}{The number of included covariates k is
#'     uniform on 0, ..., p, every set of k covariates is equally likely, and
#'     each included covariate that may be smooth takes each of its m nonzero
#'     degrees with equal probability:
#'     \deqn{\log p(M) = -\log\binom{p}{k} - \log(p + 1) - k_c \log m.}{log p(M) = -lchoose(p, k) - log(p + 1) - kc log(m).}
#'     It adjusts for multiplicity: adding candidate covariates does not make
#'     larger models more likely a priori.}
#'   \item{`"dep.linear"`}{As `"dependent"` for the included set; then among
#'     the kc included covariates that may be smooth the number s of splines
#'     is uniform on 0, ..., kc, every such set is equally likely, and each
#'     spline takes each of the m - 1 spline degrees with equal probability:
#'     \deqn{\log p(M) = -\log\binom{p}{k} - \log(p + 1) - \log\binom{k_c}{s} - \log(k_c + 1) - s \log(m - 1).}{log p(M) = -lchoose(p, k) - log(p + 1) - lchoose(kc, s) - log(kc + 1) - s log(m - 1).}
#'     It needs spline degrees in the grid.}
#'   \item{`"independent"`}{Each covariate is excluded with probability 1/2,
#'     independently; an included covariate that may be smooth takes each
#'     nonzero degree with probability 1/(2m), a linear-only covariate is
#'     linear with probability 1/2:
#'     \deqn{\log p(M) = \sum_{j \in S,\, d_j > 0} \log\frac{1}{2m} + \sum_{\mathrm{other}\ j} \log\frac{1}{2},}{log p(M) = sum over included covariates that may be smooth of log(1 / (2m)) + sum over the others of log(1/2),}
#'     S the covariates that may be smooth. This prior is flat only when the
#'     grid is 0:1 (m = 1) or no covariate may be smooth; otherwise it
#'     favours linear terms over each single spline degree.}
#'   \item{`"exponential"`}{Proportional to exp(-2 times the total degrees of
#'     freedom of the model): \eqn{\log p(M) = -2 \sum_j d_j}{log p(M) = -2 sum_j d_j}
#'     (unnormalised), a penalty of two per degree of freedom, in the spirit
#'     of AIC.}
#'   \item{`"uniform"`}{Every model of the space equally likely: log prior 0
#'     (unnormalised). The number of included covariates then concentrates
#'     around half of p.}
#' }
#'
#' The `logPrior` column of a models table holds these values; the posterior
#' probabilities are normalised over the models of the table, so an
#' unnormalised prior gives the same `post`.
#'
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' flat <- search_exhaustive(space, model_prior = "uniform", progress = FALSE)
#' unique(flat$logPrior)
#' @name model_priors
NULL
