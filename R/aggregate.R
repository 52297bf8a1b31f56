# Meta models: models that differ only in how many degrees of freedom (at or
# above a cap) their splines have, merged.

#' Aggregate models whose splines differ only above a cap
#'
#' Every degree of freedom above `cap` is replaced by `cap`, and the posterior
#' probabilities of the models that then coincide are added. With `cap = 2`, for
#' instance, all spline models of a covariate count as one ("smooth"), so the
#' result gives the probability of each pattern of excluded, linear and smooth
#' covariates.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()], with whole degrees of freedom. For a result of
#'   [search_stochastic()] the meta models are formed from every model in the
#'   chain's cache, not only from the `n_models` rows of the table; for any
#'   other table from its rows.
#' @param cap Whole number >= 1: the largest degree of freedom kept apart.
#' @return A data frame of meta models, sorted by probability: one column per
#'   covariate (its capped degrees of freedom), `prob` (summed posterior
#'   probability) and `nModels` (how many models of the table, or of the
#'   chain's cache, it merges).
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' aggregate_models(search_exhaustive(space), cap = 2)
#' @export
aggregate_models <- function(models, cap) {
  check_models(models)
  cap <- check_count(cap, "cap", min = 1)
  covs <- model_columns(models)
  cache <- search_cache(models)
  if (is.null(cache)) {
    configs <- as.matrix(models[covs])
    post <- models$post
  } else {
    configs <- cache$configs
    post <- cache$post
  }
  if (anyNA(configs) || !all(is_whole_degree(configs))) {
    arg_stop("models", "must hold whole degrees of freedom to be aggregated")
  }
  columns <- lapply(seq_along(covs), function(j) as.integer(round(configs[, j])))
  res <- native_aggregate_models(columns, as.numeric(post), cap)

  keys <- names(res$metaProb)
  meta <- matrix(as.numeric(unlist(strsplit(keys, "-", fixed = TRUE))),
                 ncol = length(covs), byrow = TRUE)
  out <- as.data.frame(matrix(meta, ncol = length(covs),
                              dimnames = list(NULL, covs)), optional = TRUE)
  out$prob <- as.numeric(res$metaProb)
  out$nModels <- as.integer(table(factor(res$metaConfig, levels = keys)))
  out <- out[order(out$prob, decreasing = TRUE), , drop = FALSE]
  rownames(out) <- NULL
  out
}
