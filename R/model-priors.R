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
#' A space with grids of their own per covariate (`degrees` a list in
#' [model_space()]) takes m per covariate: an included covariate that may be
#' smooth spreads its mass over its own m_j non-zero degrees (its own m_j - 1
#' spline degrees under `"dep.linear"`, where kc counts the included
#' covariates whose own grid holds a spline degree), and a covariate whose
#' own grid is 0:1 counts as linear-only. So under `"dependent"` the term
#' \eqn{k_c \log m}{kc log(m)} becomes the sum of log(m_j) over the
#' included covariates that may be smooth. The grids that a search grows
#' from the default (`grow` in [model_space()]) count in the same way: a
#' covariate whose grid grew to c(0:4, 6) spreads its mass over 5 non-zero
#' degrees, the others over their 4, so the models of a grown space have
#' the prior they would have in a space given those grids.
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

# Log prior of each configuration (rows of `configs`) under `model_prior`, as
# defined in ?model_priors: `continuous` flags the covariates that may be
# smooth, `degrees` is the grid.
model_log_prior <- function(configs, model_prior, continuous, degrees, grids = NULL) {
  if (!is.null(grids) && !model_prior %in% c("exponential", "uniform")) {
    return(model_log_prior_own(as.matrix(configs), model_prior, continuous, grids))
  }
  configs <- as.matrix(configs)
  p <- ncol(configs)
  m <- length(degrees) - 1
  inc <- configs > 0
  smooth_ok <- matrix(continuous, nrow(configs), p, byrow = TRUE)
  k <- rowSums(inc)
  kc <- rowSums(inc & smooth_ok)
  s <- rowSums(inc & smooth_ok & configs > 1)
  switch(model_prior,
         dependent = -lchoose(p, k) - log(p + 1) - kc * log(m),
         dep.linear = -lchoose(p, k) - log(p + 1) - lchoose(kc, s) - log(kc + 1) -
           s * log(m - 1),
         independent = kc * log(1 / (2 * m)) + (p - kc) * log(1 / 2),
         exponential = -2 * rowSums(configs),
         uniform = rep(0, nrow(configs)))
}

# The same for covariates with grids of their own (`grids`, one per
# covariate): m_j non-zero degrees per covariate, and a covariate may be
# smooth when its own grid holds a spline degree.
model_log_prior_own <- function(configs, model_prior, continuous, grids) {
  p <- ncol(configs)
  m <- vapply(grids, length, 1) - 1
  may <- matrix(continuous & m > 1, nrow(configs), p, byrow = TRUE)
  log_m <- matrix(log(m), nrow(configs), p, byrow = TRUE)
  log_s <- matrix(log(pmax(m - 1, 1)), nrow(configs), p, byrow = TRUE)
  inc <- configs > 0
  k <- rowSums(inc)
  kc <- rowSums(inc & may)
  sm <- inc & may & configs > 1
  switch(model_prior,
         dependent = -lchoose(p, k) - log(p + 1) - rowSums(log_m * (inc & may)),
         dep.linear = -lchoose(p, k) - log(p + 1) - lchoose(kc, rowSums(sm)) - log(kc + 1) -
           rowSums(log_s * sm),
         independent = rowSums(log(0.5) - log_m * (inc & may)))
}

#' Re-weight a models table under another model prior
#'
#' The marginal likelihoods of the models do not depend on the prior over
#' models, so a table can be given another `model_prior` without running the
#' search again: its `logPrior` is replaced, `post` recomputed and the rows
#' sorted anew. `update(models, model_prior = ...)` does the same.
#'
#' For a result of [search_exhaustive()] the posterior is normalised over the
#' rows, exactly as a search with that prior would give it. For a whole result
#' of [search_stochastic()] it is normalised over every model in the chain's
#' cache (as the search does), and the inclusion probabilities are recomputed
#' over the cache; the rows are still the models the table held, so under the
#' new prior a best model that the chain cached but the table did not show
#' stays out of it, and cached models whose posterior had underflowed to 0
#' keep it. The chain itself was steered by the old prior: models the new
#' prior favours may not have been visited, and its visit frequencies, which
#' follow the old prior, are dropped ([inclusion_probs()] then renormalises
#' over the cache). Any other table (rows taken out
#' of a result) is normalised over its rows.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()].
#' @param model_prior The new prior over models (see [model_priors]).
#' @return The models table under the new prior, with [inclusion_probs()]
#'   following it.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp + Solar.R, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' models <- search_exhaustive(space, progress = FALSE)
#' flat <- reweight_models(models, "uniform")
#' inclusion_probs(flat)
#' @export
reweight_models <- function(models, model_prior) {
  check_models(models)
  covs <- model_columns(models)
  continuous <- attr(models, "continuous")
  degrees <- attr(models, "degrees")
  if (!is.logical(continuous) || length(continuous) != length(covs) || is.null(degrees) ||
      !all(c("logMargLik", "logPrior") %in% names(models))) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic(), with its attributes (covariates, continuous, degrees)")
  }
  model_prior <- check_model_prior(model_prior, list(degrees = degrees))
  old_prior <- attr(models, "model_prior")
  grids <- attr(models, "covariate_degrees")
  new_log_prior <- model_log_prior(models[covs], model_prior, continuous, degrees, grids)
  log_post <- models$logMargLik + new_log_prior
  ok <- is.finite(log_post)
  cache <- search_cache(models)
  if (!is.null(cache) && is.character(old_prior) && is.finite(attr(models, "logNormConst"))) {
    # The cache keeps post only: its log posterior under the old prior, less
    # the old log prior, is the log marginal likelihood up to the constant.
    cached_old <- log(cache$post) + attr(models, "logNormConst")
    cached_new <- cached_old -
      model_log_prior(cache$configs, old_prior, continuous, degrees, grids) +
      model_log_prior(cache$configs, model_prior, continuous, degrees, grids)
    cached <- posterior_probs(cached_new)
    log_norm_const <- cached$logNormConst
    cache$post <- cached$post
    models$post <- posterior_probs(log_post, log_norm_const)$post
    ord_cache <- order(cache$post, decreasing = TRUE)
    cache$configs <- cache$configs[ord_cache, , drop = FALSE]
    cache$post <- cache$post[ord_cache]
    attr(models, "cache") <- cache
    attr(models, "inclusionProbs") <- inclusion_from(cache$configs, cache$post, covs)
    top_configs <- cache$configs
    top_post <- cache$post
  } else {
    normalised <- posterior_probs(log_post)
    log_norm_const <- normalised$logNormConst
    models$post <- normalised$post
    if (!is.null(attr(models, "inclusionProbs"))) attr(models, "inclusionProbs") <- NULL
    top_configs <- models[covs][ok, , drop = FALSE]
    top_post <- NULL
  }
  models$logPrior <- new_log_prior
  if (is.null(top_post)) top_post <- models$post[ok]
  attr(models, "logNormConst") <- log_norm_const
  attr(models, "model_prior") <- model_prior
  # A chain's visits follow the prior it ran under.
  attr(models, "chainInclusion") <- NULL
  attr(models, "cacheShare") <- NULL
  attr(models, "topDegree") <- top_degree_mass(top_configs, top_post,
                                               list(degrees = degrees, covariates = covs,
                                                    data = list(continuous = continuous,
                                                                covDegrees = grids)))
  ord <- order(models$post, decreasing = TRUE, na.last = TRUE)
  diagnostics <- attr(models, "diagnostics")
  attrs <- attributes(models)
  models <- models[ord, , drop = FALSE]
  keep <- setdiff(names(attrs), c("names", "row.names", "class"))
  for (k in keep) attr(models, k) <- attrs[[k]]
  if (is.data.frame(diagnostics)) {
    diagnostics <- diagnostics[ord, , drop = FALSE]
    rownames(diagnostics) <- NULL
    attr(models, "diagnostics") <- diagnostics
  }
  rownames(models) <- NULL
  models
}

#' @rdname reweight_models
#' @param object A models table.
#' @param ... For `update()`: `model_prior`.
#' @export
update.quillmoor_models <- function(object, ...) {
  dots <- list(...)
  check_dots(dots, "model_prior", "update() of a models table")
  if (is.null(dots$model_prior)) {
    arg_stop("model_prior", "must be given: update() of a models table re-weights it ",
             "under another prior over models")
  }
  reweight_models(object, dots$model_prior)
}
