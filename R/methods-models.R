# Methods that a models table does not support: coefficients, fitted values
# and predictions belong to a posterior sample of one model (or of several).

needs_posterior_sample <- function(what) {
  stop(what, " needs a posterior sample: a models table holds marginal likelihoods ",
       "and posterior probabilities of models, not coefficients. Draw one with ",
       "sample_posterior(space, config), config a row of the table such as ",
       "unlist(models[1, attr(models, \"covariates\")]), and call ", what, " on that.",
       call. = FALSE)
}

#' Coefficients, fitted values and predictions need a posterior sample
#'
#' A models table from [search_exhaustive()] or [search_stochastic()] holds the
#' marginal likelihood and posterior probability of each model, not their
#' coefficients. These methods stop with a message that points to
#' `sample_posterior()`, which draws the coefficients, fitted effects and
#' predictions of a chosen model.
#'
#' @param object A models table.
#' @param ... Unused.
#' @return None: each method stops with an error.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' models <- search_exhaustive(space, progress = FALSE)
#' try(coef(models))
#' @name models-coef
NULL

#' @rdname models-coef
#' @export
coef.quillmoor_models <- function(object, ...) {
  needs_posterior_sample("coef()")
}

#' @rdname models-coef
#' @export
fitted.quillmoor_models <- function(object, ...) {
  needs_posterior_sample("fitted()")
}

#' @rdname models-coef
#' @export
predict.quillmoor_models <- function(object, ...) {
  needs_posterior_sample("predict()")
}
