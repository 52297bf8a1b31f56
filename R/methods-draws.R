# Residuals, draws as a data frame, coefficient tables and posterior
# predictive draws of posterior samples and model averages.

# The observed response on the scale of the mean (binomial: proportions), its
# prior weights and the dispersion of a generalised space.
observed_response <- function(space) {
  UseMethod("observed_response", space_kind(space))
}

#' @exportS3Method observed_response quillmoor_glm_space
observed_response.quillmoor_glm_space <- function(space) {
  fam <- space$data$family
  list(y = space$data$Y, weights = fam$weights, phi = fam$phi)
}

#' @exportS3Method observed_response quillmoor_normal_space
observed_response.quillmoor_normal_space <- function(space) {
  off <- if (is.null(space$offset)) 0 else space$offset
  list(y = normal_response(space) + off, weights = row_weights(space), phi = NA_real_)
}

#' Residuals of posterior samples and model averages
#'
#' Response residuals are the observed response minus the posterior mean of
#' the mean response at the data of the space ([fitted()] with `type =
#' "response"`), offset included; a binomial response counts as the
#' proportion of successes. Pearson residuals divide them by the standard
#' deviation of one observation at that mean: for a normal model
#' sqrt(sigma2 / w) with the posterior mean of the error variance sigma2, for
#' a generalised model sqrt(phi V(mu) / w) with the family's variance function
#' V; w are the prior weights (1 without them).
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param type `"response"` or `"pearson"`.
#' @param ... Unused; any argument given here is an error.
#' @return A numeric vector with one residual per row of the data of the
#'   space, named by the row names of the data; under `na.exclude` (see
#'   [model_space()]) NA at the rows dropped for missing values.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500)
#' summary(residuals(post))
#' @name residuals.quillmoor_posterior
#' @export
residuals.quillmoor_posterior <- function(object, type = c("response", "pearson"), ...) {
  posterior_residuals(object, type, list(...))
}

#' @rdname residuals.quillmoor_posterior
#' @export
residuals.quillmoor_average <- function(object, type = c("response", "pearson"), ...) {
  posterior_residuals(object, type, list(...))
}

posterior_residuals <- function(object, type, dots) {
  check_dots(dots, character(0), "residuals")
  type <- match_choice(type, c("response", "pearson"), "type")
  obs <- observed_response(object$space)
  # The fitted means carry the data's row names and, under na.exclude, NA at
  # the dropped rows; the residuals keep both.
  mu <- predict_draws(object, NULL, "response", "none", 0.95, NULL)
  ex <- object$space$na_exclude
  kept <- if (is.null(ex)) seq_along(mu) else ex$kept
  res <- mu
  res[kept] <- obs$y - mu[kept]
  if (type == "pearson") {
    res[kept] <- pearson_residuals(object, res[kept], obs, mu[kept])
  }
  res
}

# Response residuals `res` of a posterior sample or model average over the
# standard deviation of one observation at the fitted mean `mu`.
pearson_residuals <- function(object, res, obs, mu) {
  UseMethod("pearson_residuals", space_kind(object$space))
}

#' @exportS3Method pearson_residuals quillmoor_glm_space
pearson_residuals.quillmoor_glm_space <- function(object, res, obs, mu) {
  fam <- object$space$family
  res * sqrt(obs$weights / (obs$phi * fam$variance(mu)))
}

#' @exportS3Method pearson_residuals quillmoor_normal_space
pearson_residuals.quillmoor_normal_space <- function(object, res, obs, mu) {
  sigma2 <- unlist(lapply(posterior_components(object), function(p) p$draws$sigma2))
  res * sqrt(obs$weights / mean(sigma2))
}

# Whether the intercept reported is lm()'s, the linear predictor where every
# covariate is 0 (a factor at its baseline level): when no model of the
# object has a smooth term. With a spline the effects are centred curves and
# the intercept stays at the covariate means, where they are 0.
reports_raw_intercept <- function(object) {
  all(vapply(posterior_components(object), function(p) all(p$config <= 1), logical(1)))
}

# Draws of the intercept of one model: at the covariate means, or with `raw`
# at every covariate 0 (the centred intercept minus each linear coefficient
# times its column's centre).
component_intercept <- function(p, raw) {
  if (!raw) {
    return(p$draws$intercept)
  }
  lin <- intersect(colnames(p$draws$coefs), colnames(p$space$data$X))
  if (length(lin) == 0L) {
    return(p$draws$intercept)
  }
  centres <- stats::setNames(as.numeric(p$space$centres), colnames(p$space$data$X))
  p$draws$intercept - drop(p$draws$coefs[, lin, drop = FALSE] %*% centres[lin])
}

# All draws of a posterior sample or model average in one data frame: the
# intercept (lm()'s when reports_raw_intercept(), else at the covariate
# means), every coefficient (0 in the draws of models without it), g,
# sigma^2 where there is one, and for an average the model drawn from.
draws_frame <- function(object) {
  comps <- posterior_components(object)
  raw <- reports_raw_intercept(object)
  coef_names <- setdiff(names(posterior_coef(object)), "(Intercept)")
  covs <- object$space$covariates
  parts <- lapply(seq_along(comps), function(i) {
    p <- comps[[i]]
    coefs <- matrix(0, p$samples, length(coef_names), dimnames = list(NULL, coef_names))
    coefs[, colnames(p$draws$coefs)] <- p$draws$coefs
    out <- data.frame(`(Intercept)` = component_intercept(p, raw), coefs, g = p$draws$g,
                      check.names = FALSE)
    if (!is.null(p$draws$sigma2)) out$sigma2 <- p$draws$sigma2
    if (inherits(object, "quillmoor_average")) {
      out$model <- model_label(p$config, covs)
    }
    out
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

#' Draws of posterior samples and model averages as a data frame
#'
#' One row per draw: the intercept, the linear and spline coefficients (a
#' coefficient is 0 in the draws of models without it), g, the error variance
#' `sigma2` of a normal model and, for a model average, the `model` each draw
#' came from. Such a table goes straight into other tools for posterior
#' draws.
#'
#' The intercept `(Intercept)` is that of [stats::lm()] and [stats::glm()],
#' the linear predictor where every covariate is 0 (a factor at its first
#' level), when every term of every model is linear or a factor. When a model
#' has a spline term it is the linear predictor at the covariate means, where
#' every effect is centred (for a generalised model the means weighted by
#' the working weights of the intercept-only fit); [summary()] shows both for
#' linear models.
#'
#' @param x A posterior sample from [sample_posterior()] or a model average
#'   from [average_models()].
#' @param row.names,optional Unused (for the generic).
#' @param ... Unused.
#' @return A data frame.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 200)
#' head(as.data.frame(post)[, c("(Intercept)", "Wind", "Temp", "sigma2")])
#' @name as.data.frame.quillmoor_posterior
#' @export
as.data.frame.quillmoor_posterior <- function(x, row.names = NULL, optional = FALSE, ...) {
  draws_frame(x)
}

#' @rdname as.data.frame.quillmoor_posterior
#' @export
as.data.frame.quillmoor_average <- function(x, row.names = NULL, optional = FALSE, ...) {
  draws_frame(x)
}

#' Coefficient table of posterior samples and model averages
#'
#' Posterior mean, standard deviation and equal-tailed credible interval of
#' the intercept and of every linear and spline coefficient, with, for a model
#' average, the share of draws in which the coefficient is in the model (the
#' other draws count it as 0, as in [coef()]). The intercept is that of
#' [stats::lm()] and [stats::glm()], the linear predictor where every
#' covariate is 0 (a factor at its first level), when every term of every
#' model is linear or a factor; when a model has a spline term it is the
#' linear predictor at the covariate means, where every effect is centred
#' (for a generalised model the mean weighted by the working weights of the
#' intercept-only fit).
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param level Probability of the intervals.
#' @param splines Whether to include the spline coefficients, whose scale
#'   depends on the basis and which are best read through [plot()].
#' @return A data frame (printed with significant digits) with one row per
#'   coefficient and columns `mean`, `sd`, the interval ends and (model
#'   averages) `included`.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' coef_table(sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500))
#' @export
coef_table <- function(object, level = 0.95, splines = FALSE) {
  if (!inherits(object, c("quillmoor_posterior", "quillmoor_average"))) {
    arg_stop("object", "must be a posterior sample from sample_posterior() or a model ",
             "average from average_models()")
  }
  check_space(object$space)
  level <- check_level(level)
  if (!is.logical(splines) || length(splines) != 1L || is.na(splines)) {
    arg_stop("splines", "must be TRUE or FALSE")
  }
  d <- draws_frame(object)
  names_all <- names(posterior_coef(object))
  if (!splines) {
    names_all <- c("(Intercept)", intersect(colnames(object$space$data$X), names_all))
  }
  # The covariate of each linear column (a factor's contrasts are its own).
  owner <- stats::setNames(rep(object$space$covariates, space_column_counts(object$space)),
                           colnames(object$space$data$X))
  out <- as.data.frame(draws_table(as.list(d[names_all]), level))
  if (inherits(object, "quillmoor_average")) {
    included <- vapply(names_all, function(v) {
      if (v == "(Intercept)") return(1)
      linear <- v %in% names(owner)
      cov <- if (linear) owner[[v]] else sub("\\.s[0-9]+$", "", v)
      j <- match(cov, object$space$covariates)
      sum(vapply(object$components, function(p) {
        if (p$config[j] > 0 && (linear || p$config[j] > 1)) p$samples else 0
      }, numeric(1))) / object$samples
    }, numeric(1))
    out$included <- unname(included)
  }
  rownames(out) <- names_all
  class(out) <- c("quillmoor_coef_table", "data.frame")
  out
}

#' @export
print.quillmoor_coef_table <- function(x, digits = 4, ...) {
  table <- x
  class(table) <- "data.frame"
  print_signif(table, digits)
  invisible(x)
}

#' Posterior predictive draws
#'
#' Draws of new observations from the posterior predictive distribution:
#' for each posterior draw, one new observation per point from the response
#' distribution at that draw's mean (normal: with that draw's error
#' variance divided by `weights`; binomial: the proportion of successes in
#' `weights` trials;
#' Poisson: a count; Gaussian with a link: with variance phi / weights).
#' The draws use R's random number generator.
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param newdata A data frame of covariate values; by default the data of the
#'   space.
#' @param offset Known terms of the linear predictor at `newdata`, required
#'   when the space has an offset.
#' @param weights Prior weights at `newdata` (binomial: numbers of trials;
#'   normal: the error variance is sigma^2 / weights), by default 1; without
#'   `newdata` those of the space.
#' @return A matrix with one row per posterior draw and one column per point.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500)
#' y_new <- predictive_draws(post, data.frame(Wind = 8, Temp = 85))
#' quantile(y_new, c(0.025, 0.5, 0.975))
#' @export
predictive_draws <- function(object, newdata = NULL, offset = NULL, weights = NULL) {
  if (!inherits(object, c("quillmoor_posterior", "quillmoor_average"))) {
    arg_stop("object", "must be a posterior sample from sample_posterior() or a model ",
             "average from average_models()")
  }
  if (!is.null(newdata) && !is.data.frame(newdata)) {
    arg_stop("newdata", "must be a data frame")
  }
  space <- object$space
  off <- prediction_offset(space, newdata, offset)
  draws <- lp_draws(object, newdata)
  lp <- sweep(draws$lp, 2L, rep_len(off, ncol(draws$lp)), `+`)
  n_draws <- nrow(lp)
  n_points <- ncol(lp)
  if (is.null(weights)) {
    w <- if (is.null(newdata)) row_weights(space) else rep(1, n_points)
  } else {
    if (is.null(newdata)) {
      arg_stop("weights", "applies to `newdata` only; the space's own weights are used ",
               "without newdata")
    }
    if (!is.numeric(weights) || !(length(weights) %in% c(1L, n_points)) ||
        any(!is.finite(weights)) || any(weights <= 0)) {
      arg_stop("weights", "must be positive finite numbers, one or nrow(newdata) = ",
               n_points, " of them")
    }
    w <- rep_len(as.numeric(weights), n_points)
  }
  w_mat <- matrix(w, n_draws, n_points, byrow = TRUE)
  draw_observations(space, lp, draws, w, w_mat)
}

# New observations at the linear predictor draws `lp` (one row per draw), of
# prior weights `w` (`w_mat` with one row per draw).
draw_observations <- function(space, lp, draws, w, w_mat) {
  UseMethod("draw_observations", space_kind(space))
}

#' @exportS3Method draw_observations quillmoor_normal_space
draw_observations.quillmoor_normal_space <- function(space, lp, draws, w, w_mat) {
  lp + sqrt(draws$sigma2 / w_mat) * matrix(stats::rnorm(length(lp)), nrow(lp))
}

#' @exportS3Method draw_observations quillmoor_glm_space
draw_observations.quillmoor_glm_space <- function(space, lp, draws, w, w_mat) {
  n_draws <- nrow(lp)
  fam <- space$family
  mu <- matrix(fam$linkinv(lp), n_draws)
  out <- switch(fam$family,
    binomial = {
      if (any(w != round(w))) {
        arg_stop("weights", "must be whole numbers of trials for a binomial response")
      }
      stats::rbinom(length(mu), w_mat, mu) / w_mat
    },
    poisson = stats::rpois(length(mu), mu),
    gaussian = mu + sqrt(space$data$family$phi / w_mat) * stats::rnorm(length(mu)))
  matrix(out, n_draws, ncol(lp))
}
