# Posterior inclusion probabilities of the covariates from a models table.

# Names of the covariate columns of a models table: the "covariates" attribute,
# or, once subsetting has dropped it, the columns before "logMargLik".
model_columns <- function(models) {
  covs <- attr(models, "covariates")
  if (!is.null(covs) && all(covs %in% names(models))) {
    return(covs)
  }
  pos <- match("logMargLik", names(models))
  if (is.na(pos) || pos < 2L) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic()")
  }
  names(models)[seq_len(pos - 1L)]
}

check_models <- function(models) {
  if (!is.data.frame(models) || !("post" %in% names(models))) {
    arg_stop("models", "must be a models table from search_exhaustive() or ",
             "search_stochastic()")
  }
  invisible(models)
}

inclusion_from <- function(configs, post, covariates) {
  configs <- as.matrix(configs)
  data.frame(covariate = covariates,
             included = colSums(post * (configs > 0)),
             smooth = colSums(post * (configs > 1)),
             stringsAsFactors = FALSE, row.names = NULL)
}

# Whether a table is still the whole result of a chain: row subsetting keeps
# the attributes, so the number of rows is compared too.
is_whole_chain_result <- function(models) {
  returned <- attr(models, "numReturned")
  is.null(returned) || identical(nrow(models), as.integer(returned))
}

# The search's own inclusion probabilities (a chain's, over its whole cache)
# while the table is still that search's result, else NULL.
search_inclusion <- function(models) {
  incl <- attr(models, "inclusionProbs")
  if (is.data.frame(incl) && identical(incl$covariate, model_columns(models)) &&
      is_whole_chain_result(models)) {
    return(incl)
  }
  NULL
}

# The configurations and posterior probabilities of every model a chain
# cached, while the table is still that chain's result, else NULL.
search_cache <- function(models) {
  cache <- attr(models, "cache")
  if (is.list(cache) && is.matrix(cache$configs) &&
      identical(colnames(cache$configs), model_columns(models)) &&
      is_whole_chain_result(models)) {
    return(cache)
  }
  NULL
}

#' Posterior inclusion probabilities
#'
#' For every covariate, the posterior probability that it is in the model
#' (degrees of freedom above 0) and that it is smooth (above 1).
#'
#' What they cover depends on the table:
#' * a result of [search_exhaustive()]: the sums of `post` over the models
#'   evaluated, by default the whole model space;
#' * a result of [search_stochastic()]: the chain's own probabilities over all
#'   the models in its cache (or the union of the chains' caches), not only the
#'   `n_models` rows the table shows. They are exact for the posterior
#'   restricted to the cached models; see the section on the cache in
#'   [search_stochastic()] for what a full cache means;
#' * any other table, such as rows taken out of a result: the sums of `post`
#'   over its rows, not renormalised, so for a table that holds only part of
#'   the posterior mass they are the probabilities of those models.
#'
#' A covariate that may not be smooth (linear-only) has `smooth` 0.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()].
#' @return A data frame with columns `covariate`, `included` and `smooth`.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' inclusion_probs(search_exhaustive(space, progress = FALSE))
#' @export
inclusion_probs <- function(models) {
  check_models(models)
  covs <- model_columns(models)
  incl <- search_inclusion(models)
  if (is.null(incl)) {
    incl <- inclusion_from(models[covs], models$post, covs)
  }
  incl
}
