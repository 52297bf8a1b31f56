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

#' Posterior inclusion probabilities
#'
#' For every covariate, the posterior probability that it is in the model
#' (degrees of freedom above 0) and that it is smooth (above 1): the sums of
#' `post` over the rows of the table where that holds. The sums are not
#' renormalised, so for a table that holds only part of the posterior mass they
#' are the probabilities of those models.
#'
#' @param models A models table from [search_exhaustive()] or
#'   [search_stochastic()].
#' @return A data frame with columns `covariate`, `included` and `smooth`.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' inclusion_probs(search_exhaustive(space))
#' @export
inclusion_probs <- function(models) {
  check_models(models)
  covs <- model_columns(models)
  inclusion_from(models[covs], models$post, covs)
}
