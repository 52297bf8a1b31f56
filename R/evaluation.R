# The evaluation of models: the log marginal likelihood of one model, the
# options a search hands to the native code and the screening of
# generalised models.

#' Log marginal likelihood of one model
#'
#' The log marginal likelihood of an additive model of the space, up to a
#' constant shared by all models of the same space: the spline coefficients are
#' integrated out as Gaussian random effects, the linear coefficients under a
#' g-prior with the space's hyper-g or hyper-g/n prior on g, and the error
#' variance under the reference prior.
#'
#' @param space A model space from [model_space()].
#' @param config Numeric vector with one entry per covariate (named, or in the
#'   order of `space$covariates`): 0 excluded, 1 linear, above 1 a spline with
#'   that many degrees of freedom. A smooth covariate may take a fractional
#'   value between 1 and `basis_dim + 1`, or a whole value up to the largest
#'   degree of the grid; on a space whose grids grow (see `grow` in
#'   [model_space()]), up to `basis_dim`.
#' @return The log marginal likelihood, `NaN` with a warning for a model that
#'   cannot be identified (more linear coefficients than the observations
#'   allow, n < p + 1, or a singular design: a linear column that a QR
#'   factorisation, as [stats::lm()] does it, finds dependent on the others).
#'   A model with as many coefficients as observations (n = p + 1) fits any
#'   response; its likelihood does not depend on g, its Bayes factor against
#'   the intercept-only model is 1.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' log_marg_lik(space, c(Wind = 1, Temp = 3))
#' log_marg_lik(space, c(Wind = 2.5, Temp = 1))
#' @export
log_marg_lik <- function(space, config) {
  check_space(space)
  space <- config_space(space, config)
  config <- check_config(config, space)
  value <- space_log_marg_lik(space, config)
  warn_unfit(is.nan(value), matrix(config, 1L), space$n, space_column_counts(space),
             tail = "its log marginal likelihood is NaN")
  value
}

# The log marginal likelihood of a checked configuration.
space_log_marg_lik <- function(space, config) {
  UseMethod("space_log_marg_lik", space_kind(space))
}

#' @exportS3Method space_log_marg_lik quillmoor_normal_space
space_log_marg_lik.quillmoor_normal_space <- function(space, config) {
  native_log_marg_lik(config, space$data)
}

#' @exportS3Method space_log_marg_lik quillmoor_glm_space
space_log_marg_lik.quillmoor_glm_space <- function(space, config) {
  native_glm_log_marg_lik(config, space$data, space$computation)
}

# The computation options a search hands to the native code of a generalised
# space, its progress bar following `progress`; NULL for a normal space.
search_computation <- function(space, progress) {
  UseMethod("search_computation", space_kind(space))
}

#' @exportS3Method search_computation quillmoor_normal_space
search_computation.quillmoor_normal_space <- function(space, progress) NULL

#' @exportS3Method search_computation quillmoor_glm_space
search_computation.quillmoor_glm_space <- function(space, progress) {
  computation <- space$computation
  computation$verbose <- isTRUE(progress)
  computation
}

# How many models, the best by their cheap values, are evaluated in full for
# the reference of the screening. One: the enumeration's hill climb and the
# pass over given rows that hold the whole space then find the same model
# (the best cheap value), and so the same reference.
screen_candidates <- 1L

# Whether a search with these computation options screens its models.
screens <- function(computation) {
  margin <- computation$screenMargin
  !is.null(margin) && is.finite(margin)
}

# The reference of the screening: the largest full log posterior among the
# candidates (NA, screening nothing, when none can be evaluated).
screen_reference_of <- function(log_post) {
  log_post <- log_post[is.finite(log_post)]
  if (length(log_post) == 0L) NA_real_ else max(log_post)
}
