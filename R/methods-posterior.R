# Methods of posterior samples (quillmoor_posterior) and model averages
# (quillmoor_average): summaries, effect plots, predictions, coefficients and
# fitted values. Both are handled through their list of per-model samples.

# The per-model samples of either class.
posterior_components <- function(object) {
  if (inherits(object, "quillmoor_average")) object$components else list(object)
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    stop_arg("level", "a single number strictly between 0 and 1", describe_value(level))
  }
  level
}

# Pointwise mean and equal-tailed interval of the columns of a draws matrix.
column_summary <- function(draws, level) {
  alpha <- (1 - level) / 2
  q <- apply(draws, 2L, stats::quantile, probs = c(alpha, 1 - alpha), names = FALSE)
  list(mean = colMeans(draws), lower = q[1L, ], upper = q[2L, ])
}

#' @export
print.quillmoor_posterior <- function(x, ...) {
  cat("Posterior sample of the model ", model_label(x$config, x$space$covariates),
      "\n", sep = "")
  if (is.null(x$acceptance)) {
    cat("  ", x$samples, " independent draws (exact sampler of the normal model), R2 = ",
        format(signif(x$R2, 4)), "\n", sep = "")
  } else {
    # A generalised model's draws come from a Metropolis-Hastings chain.
    cat("  ", x$samples, " draws of a Metropolis-Hastings chain, acceptance ratio ",
        format(signif(x$acceptance, 3)), "\n", sep = "")
  }
  cat("  effect curves: ",
      if (length(x$curves)) paste(names(x$curves), collapse = ", ") else "none", "\n",
      sep = "")
  invisible(x)
}

#' @export
print.quillmoor_average <- function(x, ...) {
  cat("Model average over ", nrow(x$models), " model",
      if (nrow(x$models) > 1) "s", ", ", x$samples, " draws\n", sep = "")
  cat("  effect curves: ",
      if (length(x$curves)) paste(names(x$curves), collapse = ", ") else "none", "\n",
      sep = "")
  invisible(x)
}

# Rows mean, sd and interval of named draw vectors.
draws_table <- function(draws, level) {
  alpha <- (1 - level) / 2
  out <- t(vapply(draws, function(v) {
    c(mean = mean(v), sd = stats::sd(v),
      stats::quantile(v, c(alpha, 1 - alpha), names = FALSE))
  }, numeric(4)))
  colnames(out) <- c("mean", "sd", sprintf("%g%%", 100 * c(alpha, 1 - alpha)))
  out
}

# Per covariate: the range of its posterior mean effect and the average
# width of the pointwise interval.
curves_table <- function(curves, level) {
  if (length(curves) == 0L) {
    return(NULL)
  }
  rows <- lapply(curves, function(cv) {
    s <- column_summary(cv$draws, level)
    c(min = min(s$mean), max = max(s$mean), band = mean(s$upper - s$lower))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- names(curves)
  colnames(out) <- c("effect.min", "effect.max", "mean.band.width")
  out
}

#' Summaries of posterior samples and model averages
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param level Probability of the credible intervals.
#' @param ... Unused.
#' @return A list of class `summary.quillmoor_posterior` with the table of the
#'   intercept, linear coefficients, error variance, g and the shrinkage
#'   g / (1 + g) (`coefficients`: posterior mean, standard deviation and the
#'   interval), and the table of the effect curves (`curves`: range of the
#'   posterior mean effect and mean width of the pointwise interval). For a
#'   model average, the models with their weights and draws (`models`) and
#'   each covariate's inclusion probability among the draws (`inclusion`).
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' summary(sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500))
#' @name summary.quillmoor_posterior
#' @export
summary.quillmoor_posterior <- function(object, level = 0.95, ...) {
  level <- check_level(level)
  d <- object$draws
  lin <- object$space$covariates[object$config > 0]
  linear_draws <- lapply(seq_along(lin), function(k) d$coefs[, object$columns[[k]][1L]])
  # Generalised models have no error variance.
  draws <- c(list(`(Intercept)` = d$intercept), stats::setNames(linear_draws, lin),
             if (!is.null(d$sigma2)) list(sigma2 = d$sigma2))
  if (length(lin)) draws <- c(draws, list(g = d$g, shrinkage = d$g / (1 + d$g)))
  structure(list(model = model_label(object$config, object$space$covariates),
                 samples = object$samples, R2 = object$R2,
                 acceptance = object$acceptance, level = level,
                 coefficients = draws_table(draws, level),
                 curves = curves_table(object$curves, level)),
            class = "summary.quillmoor_posterior")
}

#' @rdname summary.quillmoor_posterior
#' @export
summary.quillmoor_average <- function(object, level = 0.95, ...) {
  level <- check_level(level)
  covs <- object$space$covariates
  models <- object$models
  models$model <- vapply(seq_len(nrow(models)), function(i) {
    model_label(unlist(models[i, covs]), covs)
  }, "")
  inclusion <- vapply(covs, function(v) sum(models$draws[models[[v]] > 0]), numeric(1)) /
    object$samples
  structure(list(models = models[c("model", "post", "weight", "draws")],
                 samples = object$samples, level = level,
                 inclusion = data.frame(covariate = covs, included = unname(inclusion),
                                        stringsAsFactors = FALSE),
                 curves = curves_table(object$curves, level)),
            class = "summary.quillmoor_average")
}

#' @export
print.summary.quillmoor_posterior <- function(x, digits = 4, ...) {
  fit <- if (is.null(x$acceptance)) paste0("R2 = ", format(signif(x$R2, digits))) else
    paste0("acceptance ratio ", format(signif(x$acceptance, digits)))
  cat("Posterior of the model ", x$model, " (", x$samples, " draws, ", fit, ")\n\n",
      sep = "")
  print(signif(x$coefficients, digits))
  if (!is.null(x$curves)) {
    cat(sprintf("\nEffect curves (posterior mean, %g%% pointwise band):\n", 100 * x$level))
    print(signif(x$curves, digits))
  }
  invisible(x)
}

#' @export
print.summary.quillmoor_average <- function(x, digits = 4, ...) {
  cat("Model average of ", nrow(x$models), " model", if (nrow(x$models) > 1) "s",
      " (", x$samples, " draws)\n\n", sep = "")
  m <- x$models
  m$post <- signif(m$post, digits)
  m$weight <- signif(m$weight, digits)
  print(m, row.names = FALSE)
  cat("\nShare of draws that include each covariate:\n")
  print(x$inclusion, row.names = FALSE, digits = digits)
  if (!is.null(x$curves)) {
    cat(sprintf("\nModel-averaged effect curves (posterior mean, %g%% pointwise band):\n",
                100 * x$level))
    print(signif(x$curves, digits))
  }
  invisible(x)
}

#' Plot effect curves with their uncertainty
#'
#' One panel per covariate with an effect curve: the posterior mean of the
#' covariate's effect on the linear predictor, a pointwise credible band and a
#' rug of the covariate's values in the data. Covariates with few distinct
#' values (factor levels, indicators) show points with interval bars.
#'
#' @param x A posterior sample from [sample_posterior()] or a model average
#'   from [average_models()].
#' @param level Probability of the pointwise band.
#' @param col Colour of the band.
#' @param ... Further graphical arguments to [graphics::plot()].
#' @return The curve summaries (per covariate a data frame `x`, `mean`,
#'   `lower`, `upper`), invisibly.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' plot(sample_posterior(space, c(Wind = 1, Temp = 3), samples = 200))
#' @name plot.quillmoor_posterior
#' @export
plot.quillmoor_posterior <- function(x, level = 0.95, col = "grey80", ...) {
  plot_curves(x, level, col, ...)
}

#' @rdname plot.quillmoor_posterior
#' @export
plot.quillmoor_average <- function(x, level = 0.95, col = "grey80", ...) {
  plot_curves(x, level, col, ...)
}

plot_curves <- function(x, level, col, ...) {
  level <- check_level(level)
  space <- x$space
  curves <- x$curves
  if (length(curves) == 0L) {
    message("No covariate is included: nothing to plot")
    return(invisible(list()))
  }
  summaries <- lapply(curves, function(cv) {
    s <- column_summary(cv$draws, level)
    data.frame(x = cv$x, mean = s$mean, lower = s$lower, upper = s$upper)
  })
  k <- length(curves)
  n_col <- ceiling(sqrt(k))
  old <- graphics::par(mfrow = c(ceiling(k / n_col), n_col))
  on.exit(graphics::par(old), add = TRUE)
  for (v in names(curves)) {
    s <- summaries[[v]]
    j <- match(v, space$covariates)
    ylim <- range(c(s$lower, s$upper))
    if (length(s$x) <= 10L && !space$data$continuous[j]) {
      graphics::plot(s$x, s$mean, ylim = ylim, pch = 19, xlab = v,
                     ylab = paste("effect of", v), xaxt = if (length(s$x) == 2L) "n" else "s",
                     xlim = range(s$x) + c(-0.5, 0.5), ...)
      if (length(s$x) == 2L) graphics::axis(1, at = s$x)
      graphics::arrows(s$x, s$lower, s$x, s$upper, angle = 90, code = 3, length = 0.05)
    } else {
      graphics::plot(s$x, s$mean, type = "n", ylim = ylim, xlab = v,
                     ylab = paste("effect of", v), ...)
      graphics::polygon(c(s$x, rev(s$x)), c(s$lower, rev(s$upper)), col = col,
                        border = NA)
      graphics::lines(s$x, s$mean, lwd = 2)
    }
    graphics::abline(h = 0, lty = 3)
    graphics::rug(covariate_values(space, j))
  }
  invisible(summaries)
}

# ---- Predictions --------------------------------------------------------------

# Values of the covariates `js` of the space computed from `newdata`: each
# covariate's term is evaluated on newdata, its type checked against the
# data the space was built from; factors become indicators of their level.
# Covariates in `smooth` must stay within the range of their spline basis.
newdata_values <- function(space, newdata, js, smooth) {
  if (!is.data.frame(newdata)) {
    arg_stop("newdata", "must be a data frame")
  }
  terms <- space$terms
  env <- environment(space$formula)
  if (is.null(env)) env <- parent.frame()
  needed <- unique(terms$term[js])
  vars <- unique(unlist(lapply(needed, function(t) all.vars(str2lang(t)))))
  missing <- setdiff(vars, names(newdata))
  if (length(missing)) {
    arg_stop("newdata", "lacks the column(s) ", quote_names(missing),
             " that the model's covariates need")
  }
  values <- lapply(needed, function(t) eval(str2lang(t), newdata, env))
  names(values) <- needed
  out <- lapply(js, function(j) {
    info <- terms[j, ]
    v <- values[[info$term]]
    if (is.matrix(v)) v <- v[, 1L]
    if (length(v) != nrow(newdata)) {
      arg_stop("newdata", "gives covariate '", info$term, "' ", length(v),
               " values for ", nrow(newdata), " rows")
    }
    if (anyNA(v)) {
      arg_stop("newdata", "has missing values in covariate '", info$term, "'")
    }
    if (info$type == "factor") {
      if (!(is.factor(v) || is.character(v))) {
        arg_stop("newdata", "has covariate '", info$term, "' of class ", class(v)[1L],
                 ", but the model was built with a factor")
      }
      known <- space$factor_levels[[info$term]]
      if (!is.null(known)) {
        unknown <- setdiff(unique(as.character(v)), known)
        if (length(unknown)) {
          arg_stop("newdata", "has level(s) ", quote_names(unknown), " of factor '",
                   info$term, "' not seen in the data (levels ", quote_names(known), ")")
        }
      }
      return(as.numeric(as.character(v) == info$level))
    }
    if (info$type == "logical") {
      if (!is.logical(v)) {
        arg_stop("newdata", "has covariate '", info$term, "' of class ", class(v)[1L],
                 ", but the model was built with a logical covariate")
      }
      return(as.numeric(v))
    }
    if (!is.numeric(v)) {
      arg_stop("newdata", "has covariate '", info$term, "' of class ", class(v)[1L],
               ", but the model was built with a numeric covariate")
    }
    if (any(!is.finite(v))) {
      arg_stop("newdata", "has non-finite values in covariate '", info$term, "'")
    }
    x <- as.numeric(v)
    if (j %in% smooth) {
      r <- space$basis[[j]]$range
      outside <- x < r[1L] | x > r[2L]
      if (any(outside)) {
        arg_stop("newdata", "has values of '", info$term, "' outside [",
                 format(r[1L]), ", ", format(r[2L]), "], the range of the data the ",
                 "spline basis was built on")
      }
    }
    x
  })
  names(out) <- space$covariates[js]
  out
}

# Draws of the linear predictor (one row per draw, one column per point) of
# one model: at the data when `values` is NULL, else at the covariate values.
component_lp_draws <- function(post, values) {
  space <- post$space
  d <- post$draws
  n_points <- if (is.null(values)) space$n else length(values[[1L]])
  lp <- matrix(d$intercept, length(d$intercept), n_points)
  included <- which(post$config > 0)
  for (k in seq_along(included)) {
    j <- included[k]
    v <- space$covariates[j]
    smooth <- post$config[j] > 1
    design <- if (is.null(values)) {
      cbind(space$data$X[, j], if (smooth) space$data$Z.list[[j]])
    } else {
      effect_design(space, j, values[[v]], smooth)
    }
    cols <- post$columns[[k]]
    lp <- lp + d$coefs[, cols, drop = FALSE] %*% t(design)
  }
  lp
}

# Draws of the linear predictor pooled over the components, and the draws
# of sigma^2 in the same order.
lp_draws <- function(object, newdata) {
  comps <- posterior_components(object)
  space <- object$space
  values <- NULL
  if (!is.null(newdata)) {
    used <- sort(unique(unlist(lapply(comps, function(p) which(p$config > 0)))))
    if (length(used) == 0L) {
      if (!is.data.frame(newdata)) arg_stop("newdata", "must be a data frame")
      values <- list(rep(0, nrow(newdata)))
    } else {
      smooth <- unique(unlist(lapply(comps, function(p) which(p$config > 1))))
      values <- newdata_values(space, newdata, used, smooth)
    }
  }
  list(lp = do.call(rbind, lapply(comps, component_lp_draws, values)),
       sigma2 = unlist(lapply(comps, function(p) p$draws$sigma2)))
}

prediction_offset <- function(space, newdata, offset) {
  if (is.null(newdata)) {
    if (!is.null(offset)) {
      arg_stop("offset", "applies to `newdata` only; the data's own offset is used ",
               "without newdata")
    }
    return(if (is.null(space$offset)) 0 else space$offset)
  }
  if (is.null(offset)) {
    if (!is.null(space$offset)) {
      arg_stop("offset", "must be given with `newdata`: the space was built with an offset")
    }
    return(0)
  }
  if (!is.numeric(offset) || !(length(offset) %in% c(1L, nrow(newdata))) ||
      any(!is.finite(offset))) {
    arg_stop("offset", "must be a finite numeric vector of length 1 or nrow(newdata) = ",
             nrow(newdata))
  }
  offset
}

#' Predictions from posterior samples and model averages
#'
#' Posterior mean of the linear predictor (or of the mean response, the same
#' for the identity link) at new covariate values, with pointwise credible
#' intervals of the mean or prediction intervals of new observations.
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param newdata A data frame with the columns the model's covariates are
#'   computed from. By default the data of the space.
#' @param type `"link"` (the linear predictor) or `"response"` (the mean).
#' @param interval `"none"`, `"credible"` (for the mean) or `"prediction"`
#'   (for a new observation, drawing the error once per posterior draw, so it
#'   uses R's random number generator).
#' @param level Probability of the intervals.
#' @param offset Known terms of the mean at `newdata`; required when the space
#'   was built with an offset.
#' @param ... Unused.
#' @return A numeric vector of posterior means without interval, otherwise a
#'   matrix with columns `fit`, `lwr` and `upr`.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500)
#' predict(post, data.frame(Wind = 8, Temp = c(65, 85)), interval = "prediction")
#' @name predict.quillmoor_posterior
#' @export
predict.quillmoor_posterior <- function(object, newdata = NULL,
                                        type = c("link", "response"),
                                        interval = c("none", "credible", "prediction"),
                                        level = 0.95, offset = NULL, ...) {
  predict_draws(object, newdata, type, interval, level, offset)
}

#' @rdname predict.quillmoor_posterior
#' @export
predict.quillmoor_average <- function(object, newdata = NULL,
                                      type = c("link", "response"),
                                      interval = c("none", "credible", "prediction"),
                                      level = 0.95, offset = NULL, ...) {
  predict_draws(object, newdata, type, interval, level, offset)
}

predict_draws <- function(object, newdata, type, interval, level, offset) {
  type <- match_choice(type, c("link", "response"), "type")
  interval <- match_choice(interval, c("none", "credible", "prediction"), "interval")
  level <- check_level(level)
  off <- prediction_offset(object$space, newdata, offset)
  draws <- lp_draws(object, newdata)
  # Identity link: the mean response is the linear predictor.
  lp <- sweep(draws$lp, 2L, rep_len(off, ncol(draws$lp)), `+`)
  fit <- colMeans(lp)
  if (interval == "none") {
    return(fit)
  }
  if (interval == "prediction") {
    lp <- lp + sqrt(draws$sigma2) * matrix(stats::rnorm(length(lp)), nrow(lp))
  }
  s <- column_summary(lp, level)
  cbind(fit = fit, lwr = s$lower, upr = s$upper)
}

match_choice <- function(x, choices, name) {
  if (identical(x, choices)) {
    return(choices[1L])
  }
  if (!is.character(x) || length(x) != 1L || !(x %in% choices)) {
    arg_stop(name, "must be one of ", paste0('"', choices, '"', collapse = ", "))
  }
  x
}

#' Posterior means of coefficients and fitted values
#'
#' `coef()` gives the posterior means of the intercept, the linear
#' coefficients and the spline coefficients (named `covariate.s1`, ...); for a
#' model average a coefficient is 0 in the draws of models without it.
#' `fitted()` gives the posterior mean of the linear predictor at the data of
#' the space, offset included.
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param ... Unused.
#' @return A named numeric vector.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500)
#' coef(post)
#' head(fitted(post))
#' @name coef.quillmoor_posterior
#' @export
coef.quillmoor_posterior <- function(object, ...) {
  posterior_coef(object)
}

#' @rdname coef.quillmoor_posterior
#' @export
coef.quillmoor_average <- function(object, ...) {
  posterior_coef(object)
}

#' @rdname coef.quillmoor_posterior
#' @export
fitted.quillmoor_posterior <- function(object, ...) {
  predict_draws(object, NULL, "link", "none", 0.95, NULL)
}

#' @rdname coef.quillmoor_posterior
#' @export
fitted.quillmoor_average <- function(object, ...) {
  predict_draws(object, NULL, "link", "none", 0.95, NULL)
}

posterior_coef <- function(object) {
  comps <- posterior_components(object)
  names_all <- unique(unlist(lapply(comps, function(p) colnames(p$draws$coefs))))
  # Order: linear terms in covariate order, then the spline blocks.
  covs <- object$space$covariates
  spl <- unlist(lapply(covs, function(v) paste0(v, ".s", seq_len(object$space$basis_dim))))
  names_all <- c(intersect(covs, names_all), intersect(spl, names_all))
  total <- sum(vapply(comps, function(p) p$samples, numeric(1)))
  sums <- stats::setNames(numeric(length(names_all)), names_all)
  intercept <- 0
  for (p in comps) {
    intercept <- intercept + sum(p$draws$intercept)
    cs <- colSums(p$draws$coefs)
    sums[names(cs)] <- sums[names(cs)] + cs
  }
  c(`(Intercept)` = intercept / total, sums / total)
}
