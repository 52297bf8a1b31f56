# Posterior samples of one model of a space: the user-facing entry, the
# schedule of stored draws shared by both kinds of response, and the
# piecewise-linear density of the native module.

#' Piecewise-linear density from points of a log density
#'
#' Turns points of an unnormalised log density into a proper density that is
#' linear between neighbouring points, falls linearly to 0 over a margin of 20%
#' of the range on either side, and is 0 beyond. Draws come from inverting its
#' distribution function exactly, one uniform number each.
#'
#' @param args Arguments, in any order.
#' @param log_dens Log of the unnormalised density at `args`, same length.
#'   Non-finite values are dropped; the values are exponentiated as they are,
#'   so they must stay below about 709 (subtract their maximum first).
#' @param x Points at which to evaluate the normalised density.
#' @param n_samples Number of draws.
#' @return A list with `samples` (the draws) and `vals` (the density at `x`).
#' @examples
#' z <- seq(-4, 4, length.out = 81)
#' set.seed(1)
#' d <- lin_approx_dens(z, -z^2 / 2, x = c(-1, 0, 1), n_samples = 1000)
#' d$vals               # close to dnorm(c(-1, 0, 1))
#' mean(d$samples)      # close to 0
#' @export
lin_approx_dens <- function(args, log_dens, x = numeric(0), n_samples = 0) {
  if (!is.numeric(args) || length(args) == 0L || anyNA(args) || any(!is.finite(args))) {
    arg_stop("args", "must be a non-empty numeric vector of finite values")
  }
  if (!is.numeric(log_dens) || length(log_dens) != length(args)) {
    arg_stop("log_dens", "must be a numeric vector of the length of `args` (",
             length(args), ")")
  }
  if (!any(is.finite(log_dens))) {
    arg_stop("log_dens", "has no finite value")
  }
  if (!is.numeric(x)) {
    arg_stop("x", "must be a numeric vector")
  }
  n_samples <- check_count(n_samples, "n_samples", min = 0)
  native_lin_approx_dens(args, log_dens, x, n_samples)
}

# The stored draws of a sampler run: `samples` of them, after `burnin`
# iterations and keeping every `step`-th, so that a chain runs exactly
# burnin + samples * step iterations. A `chain_length` given as well must
# agree with that.
posterior_schedule <- function(samples, burnin, step, chain_length = NULL) {
  samples <- check_count(samples, "samples", min = 1)
  burnin <- check_count(burnin, "burnin", min = 0)
  step <- check_count(step, "step", min = 1)
  iterations <- as.numeric(burnin) + as.numeric(samples) * step
  if (iterations > .Machine$integer.max) {
    arg_stop("burnin", "+ samples * step = ", burnin, " + ", samples, " * ", step, " = ",
             format(iterations, big.mark = ",", scientific = FALSE),
             " iterations, more than a chain counts (at most ",
             format(.Machine$integer.max, big.mark = ",", scientific = FALSE), ")")
  }
  iterations <- as.integer(iterations)
  if (!is.null(chain_length)) {
    chain_length <- check_count(chain_length, "chain_length", min = 1)
    if (chain_length != iterations) {
      arg_stop("samples", "(", samples, ") does not match `chain_length` (",
               chain_length, "): burnin + samples * step = ", burnin, " + ", samples,
               " * ", step, " = ", iterations, "; give one or make them agree")
    }
  }
  list(samples = samples, burnin = burnin, step = step, iterations = iterations)
}

# Effect curves are stored for every draw at every grid point.
max_curve_points <- 10000L

# Most numbers the draws of one call may store (8 GiB of doubles): a larger
# request is refused before any work rather than left to exhaust memory in
# allocations that cannot be interrupted.
max_stored_numbers <- 2^30

# Refuses `samples` draws when their coefficients, g and sigma^2, and the
# effect curves of the included covariates (stored `curve_copies` times)
# would exceed max_stored_numbers. `config` marks the covariates that may be
# included (above 0) and smooth (above 1).
check_draw_storage <- function(samples, config, space, curve_points, curve_copies = 1) {
  included <- sum(config > 0)
  # A factor stores one coefficient per contrast column.
  per_draw <- 3 + sum(space_column_counts(space)[config > 0]) +
    sum(config > 1) * space$basis_dim +
    curve_copies * included * curve_points
  if (samples * per_draw > max_stored_numbers) {
    arg_stop("samples", "asks for ", format(samples, big.mark = ",", scientific = FALSE),
             " draws of ", per_draw, " stored numbers each (",
             format(samples * per_draw * 8 / 2^30, digits = 3), " GiB); at most ",
             format(floor(max_stored_numbers / per_draw), big.mark = ",",
                    scientific = FALSE),
             " fit in the 8 GiB allowed (fewer curve_points allow more)")
  }
  invisible(samples)
}

# The coefficient columns of a model's draws, the same for both samplers:
# the linear columns of the included covariates (named as the columns of X: a
# covariate's name, or a grouped factor's contrast columns), then the spline
# block of each smooth one ("x.s1", ..., "x.s<basis_dim>"). Also the columns
# of each included covariate (its linear columns, then its spline block) by
# position, so that no name can be mistaken for another.
coef_layout <- function(config, space, basis_dim = space$basis_dim) {
  linear <- which(config > 0)
  smooth <- which(config > 1)
  names_lin <- colnames(space$data$X)[term_columns(space, linear)]
  names_spl <- unlist(lapply(space$covariates[smooth],
                             function(v) paste0(v, ".s", seq_len(basis_dim))))
  counts <- space_column_counts(space)[linear]
  starts <- cumsum(c(0L, counts))
  n_lin <- sum(counts)
  columns <- lapply(seq_along(linear), function(k) {
    a <- match(linear[k], smooth)
    c(starts[k] + seq_len(counts[k]),
      if (!is.na(a)) n_lin + (a - 1L) * basis_dim + seq_len(basis_dim))
  })
  list(names = c(names_lin, names_spl), columns = columns)
}

# The effect curve of every included covariate of a posterior sample: its
# grid and the draws of the effect there, from the coefficient draws.
posterior_curves <- function(post, curve_points) {
  space <- post$space
  linear <- which(post$config > 0)
  lapply(stats::setNames(linear, space$covariates[linear]), function(j) {
    x <- curve_grid(space, j, curve_points)
    list(x = x, draws = effect_draws(post, j, x))
  })
}

# Named arguments of `...` must be among `allowed`.

check_dots <- function(dots, allowed, what) {
  nms <- names(dots)
  if (length(dots) && (is.null(nms) || any(!nzchar(nms)))) {
    arg_stop("...", "must hold named arguments only")
  }
  unknown <- setdiff(nms, allowed)
  if (length(unknown)) {
    arg_stop("...", "has unknown argument(s) ", quote_names(unknown), "; ", what,
             if (length(allowed)) paste0(" take ", quote_names(allowed)) else " take none")
  }
  invisible(dots)
}

# A configuration given as a vector or as one row of a models table.
config_from <- function(config, space) {
  if (is.data.frame(config)) {
    if (nrow(config) != 1L) {
      arg_stop("config", "must be one model: a numeric vector or one row of a models ",
               "table (has ", nrow(config), " rows)")
    }
    missing <- setdiff(space$covariates, names(config))
    if (length(missing)) {
      arg_stop("config", "lacks the covariate column(s) ", quote_names(missing))
    }
    config <- unlist(config[1L, space$covariates, drop = TRUE])
    names(config) <- space$covariates
  }
  config <- check_config(config, space)
  names(config) <- space$covariates
  config
}

#' Sample the posterior of one model
#'
#' Draws from the joint posterior of the coefficients of one model of the
#' space, and gives the fitted effect of every included covariate on a grid of
#' its values.
#'
#' For normal responses the posterior is sampled exactly and the draws are
#' independent: g from its marginal posterior (through a piecewise-linear
#' approximation of the density of log g on a fine grid, see
#' [lin_approx_dens()]), then the error variance from its inverse gamma law
#' given g, then the linear and spline coefficients jointly from their normal
#' law given both. The cross-products of the model's columns are formed once;
#' a draw then costs a Cholesky factorisation in the number of coefficients and
#' does not grow with the number of observations. `burnin` and `step` are
#' checked but leave independent draws unchanged.
#'
#' Generalised responses are sampled by a Metropolis-Hastings chain of
#' `burnin + samples * step` iterations: log g is proposed from a
#' piecewise-linear approximation of its marginal posterior, the coefficients
#' from the normal approximation of `n_iwls` IWLS steps at that g. The result
#' then also holds the acceptance rate (`acceptance`), the marginal likelihood
#' by the integrated Laplace approximation and by the chain (`log_marg_lik`:
#' `laplace`, `chib`, `chib_se`, the last NA below 40 draws) and the proposal
#' density of log g (`z_density`).
#'
#' Random numbers come from R's generator, so [set.seed()] reproduces the
#' draws. For normal models they are drawn in this order: all values of log g,
#' all error variances, the standard normal vectors of the coefficients, and
#' the standard normal values of the intercept.
#'
#' @param space A model space from [model_space()].
#' @param config The model: a numeric vector with one entry per covariate (see
#'   [log_marg_lik()]), or one row of a models table. On a space whose grids
#'   grow (see `grow` in [model_space()]), a whole degree above a
#'   covariate's grid and within `basis_dim`, as a search that grew the grid
#'   may give, is taken as if the grid held it.
#' @param samples Number of draws to keep. The draws and effect curves of one
#'   call may hold at most 2^30 numbers (8 GiB); more are refused before sampling.
#' @param burnin Number of initial iterations of a chain to discard.
#' @param step Keep every `step`-th iteration of a chain.
#' @param curve_points Number of grid points of each numeric covariate's
#'   effect curve (covariates with at most this many distinct values use
#'   those values).
#' @param ... `chain_length`: the total number of iterations, which must equal
#'   `burnin + samples * step` when given; for generalised models also
#'   `n_iwls`, the IWLS steps per proposal (default 1).
#' @return An object of class `quillmoor_posterior`: a list with the model
#'   `config`, the `draws` (`intercept`, the matrix `coefs` with one row per
#'   draw and one column per linear and spline coefficient, `g`, `sigma2`),
#'   the effect `curves` (per included covariate the grid `x` and the matrix
#'   `draws` of the effect at the grid, one row per draw), the model's `R2`,
#'   and the `space`. It has `summary()`, `plot()`, `predict()`, `coef()`,
#'   `fitted()`, `residuals()` and `as.data.frame()` methods; see also
#'   [coef_table()] and [predictive_draws()]. A model that [log_marg_lik()]
#'   cannot evaluate (too many covariates, a singular design) is refused.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500)
#' summary(post)
#' plot(post)
#' predict(post, data.frame(Wind = c(5, 10), Temp = c(70, 90)), interval = "credible")
#' @export
sample_posterior <- function(space, config, samples = 1000, burnin = 0, step = 1,
                             curve_points = 101, ...) {
  check_space(space)
  space <- config_space(space, config)
  config <- config_from(config, space)
  sample_space_posterior(space, config, samples, burnin, step, curve_points, list(...))
}

# The sampler of the kind of space, for a checked configuration: exact for a
# normal model, a Metropolis-Hastings chain for a generalised one.
sample_space_posterior <- function(space, config, samples, burnin, step, curve_points,
                                   dots) {
  UseMethod("sample_space_posterior", space_kind(space))
}

#' @exportS3Method sample_space_posterior quillmoor_glm_space
sample_space_posterior.quillmoor_glm_space <- function(space, config, samples, burnin, step,
                                                       curve_points, dots) {
  glm_sample_posterior(space, config, samples, burnin, step, curve_points, dots)
}

#' @exportS3Method sample_space_posterior quillmoor_normal_space
sample_space_posterior.quillmoor_normal_space <- function(space, config, samples, burnin,
                                                          step, curve_points, dots) {
  check_dots(dots, "chain_length", "normal models")
  schedule <- posterior_schedule(samples, burnin, step, dots$chain_length)
  curve_points <- check_count(curve_points, "curve_points", min = 2, max = max_curve_points,
                              max_hint = "points per effect curve")
  check_draw_storage(schedule$samples, config, space, curve_points)
  refuse_unfit_model(space, config)
  cp <- normal_crossprods(space, which(config > 0), which(config > 1))
  normal_posterior(space, config, cp, schedule, curve_points)
}

# A model whose log marginal likelihood cannot be evaluated (too many
# covariates for the observations, a singular design) has no posterior to
# sample either: refused with the reason the searches give.
refuse_unfit_model <- function(space, config, arg = "config") {
  lml <- suppressWarnings(space_log_marg_lik(space, config))
  if (!is.na(lml)) {
    return(invisible(config))
  }
  counts <- space_column_counts(space)
  if (unfit_reasons(matrix(config, 1L), space$n, counts) == "few") {
    p <- sum(counts[config > 0])
    arg_stop(arg, "includes ", p, " linear coefficients, too many for ", space$n,
             " observations (at most n - 1 = ", space$n - 1, ")")
  }
  arg_stop(arg, "is the model ", model_label(config, space$covariates), ", which has a ",
           "singular design (collinear covariates): log_marg_lik() cannot evaluate it ",
           "and its posterior cannot be sampled")
}
