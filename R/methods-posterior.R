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
column_summary <- function(draws, level, quantile_type = 7L) {
  alpha <- (1 - level) / 2
  q <- matrix(apply(draws, 2L, stats::quantile, probs = c(alpha, 1 - alpha),
                    names = FALSE, type = quantile_type), nrow = 2L)
  list(mean = colMeans(draws), lower = q[1L, ], upper = q[2L, ])
}

# Whether a posterior sample or model average is of a generalised model.
is_glm_posterior <- function(object) is_glm_space(object$space)

# One line on how the draws of a posterior sample were made.
draws_description <- function(x) {
  UseMethod("draws_description", space_kind(x$space))
}

#' @exportS3Method draws_description quillmoor_glm_space
draws_description.quillmoor_glm_space <- function(x) {
  sch <- x$schedule
  sprintf(paste0("%d draws of a Metropolis-Hastings chain (%d iterations: burnin %d, ",
                 "step %d), acceptance rate %.3f"),
          x$samples, sch$iterations, sch$burnin, sch$step, x$acceptance)
}

#' @exportS3Method draws_description quillmoor_normal_space
draws_description.quillmoor_normal_space <- function(x) {
  paste0(x$samples, " independent draws (exact sampler of the normal model), R2 = ",
         format(signif(x$R2, 4)))
}

# What the printout and summary of a posterior sample add for its kind of
# model: the family of a generalised model (`family`, shown after the model)
# and its sampler's diagnostics (`lines` of the printout, `summary` entries).
posterior_extras <- function(x) {
  UseMethod("posterior_extras", space_kind(x$space))
}

#' @exportS3Method posterior_extras quillmoor_normal_space
posterior_extras.quillmoor_normal_space <- function(x) {
  list(family = NULL, lines = character(0), summary = list())
}

#' @exportS3Method posterior_extras quillmoor_glm_space
posterior_extras.quillmoor_glm_space <- function(x) {
  family <- family_label(x$space$family)
  list(family = family, lines = marg_lik_line(x$log_marg_lik, 4),
       summary = list(family = family, acceptance = x$acceptance,
                      log_marg_lik = x$log_marg_lik))
}

# The two estimates of the log marginal likelihood of a generalised model side
# by side, the chain's with its standard error.
marg_lik_line <- function(lml, digits = 6) {
  se <- lml[["chib_se"]]
  sprintf("log marginal likelihood: Laplace %s, chain (Chib-Jeliazkov) %s (se %s)",
          format(round(lml[["laplace"]], digits)), format(round(lml[["chib"]], digits)),
          if (is.na(se)) "NA: too few draws" else format(signif(se, 3)))
}

#' @export
print.quillmoor_posterior <- function(x, ...) {
  extras <- posterior_extras(x)
  cat("Posterior sample of the model ", model_label(x$config, x$space$covariates),
      if (!is.null(extras$family)) paste0(" (", extras$family, ")"),
      "\n", sep = "")
  cat("  ", draws_description(x), "\n", sep = "")
  for (line in extras$lines) cat("  ", line, "\n", sep = "")
  cat("  effect curves: ",
      if (length(x$curves)) paste(names(x$curves), collapse = ", ") else "none", "\n",
      sep = "")
  invisible(x)
}

# The line of an average's printout on covariates the posterior includes but
# the average gives no curve; none when there are none.
uncurved_lines <- function(uncurved) {
  if (is.null(uncurved) || nrow(uncurved) == 0L) return(character(0))
  paste0("  no curve, although included with posterior probability: ",
         paste0(uncurved$covariate, " (", format(signif(uncurved$inclusion, 2)), ")",
                collapse = ", "))
}

# " holding 0.993 of the posterior mass" for the printout of an average.
mass_phrase <- function(mass) {
  if (is.null(mass)) return("")
  paste0(" holding ", format(signif(mass, 3)), " of the posterior mass")
}

#' @export
print.quillmoor_average <- function(x, ...) {
  cat("Model average over ", nrow(x$models), " model",
      if (nrow(x$models) > 1) "s", mass_phrase(x$mass), ", ", x$samples, " draws\n",
      sep = "")
  cat("  effect curves: ",
      if (length(x$curves)) paste(names(x$curves), collapse = ", ") else "none", "\n",
      sep = "")
  cat(uncurved_lines(x$uncurved), sep = "\n")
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
#'   model average, the models with their weights and draws (`models`), the
#'   model-averaged coefficient table of [coef_table()] (`coefficients`) and
#'   each covariate's inclusion probability among the draws (`inclusion`).
#'   When every term of every model is linear or a factor, `(Intercept)` is
#'   the intercept of [stats::lm()] and [stats::glm()], the linear predictor
#'   where every covariate is 0 (a factor at its first level), and the row
#'   `(Intercept, centred)` the linear predictor at the covariate means;
#'   with a spline term `(Intercept)` is the latter, where every effect is
#'   centred. The printed tables show `digits` significant
#'   digits per entry.
#'   For a generalised model, the chain's acceptance rate (`acceptance`) and
#'   the log marginal likelihood by the Laplace approximation and by the
#'   chain with its standard error (`log_marg_lik`); for an average of
#'   generalised models the same per model in `models`.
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
  included <- which(object$config > 0)
  lin <- object$space$covariates[included]
  # The linear columns of each included covariate (all contrasts of a factor).
  counts <- space_column_counts(object$space)[included]
  cols <- unlist(lapply(seq_along(included),
                        function(k) object$columns[[k]][seq_len(counts[k])]))
  linear_draws <- lapply(cols, function(col) d$coefs[, col])
  names(linear_draws) <- colnames(d$coefs)[cols]
  raw <- reports_raw_intercept(object)
  draws <- list(`(Intercept)` = component_intercept(object, raw))
  # Beside lm()'s intercept, the one at the covariate means, which the
  # centred effects and the curves of plot() refer to.
  if (raw && length(linear_draws)) draws <- c(draws, list(`(Intercept, centred)` = d$intercept))
  draws <- c(draws, linear_draws)
  # A generalised model has no error variance; the dispersion is fixed.
  if (!is.null(d$sigma2)) draws <- c(draws, list(sigma2 = d$sigma2))
  if (length(lin)) draws <- c(draws, list(g = d$g, shrinkage = d$g / (1 + d$g)))
  out <- list(model = model_label(object$config, object$space$covariates),
              samples = object$samples, R2 = object$R2, level = level,
              draws = draws_description(object),
              coefficients = draws_table(draws, level),
              curves = curves_table(object$curves, level))
  structure(c(out, posterior_extras(object)$summary), class = "summary.quillmoor_posterior")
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
  shown <- c("model", "post", "weight", "draws",
             intersect(c("acceptance", "laplace", "chib", "chib_se"), names(models)))
  structure(list(models = models[shown], mass = object$mass, uncurved = object$uncurved,
                 samples = object$samples, level = level,
                 coefficients = with_centred_intercept(coef_table(object, level), object,
                                                       level),
                 generalised = is_glm_posterior(object),
                 inclusion = data.frame(covariate = covs, included = unname(inclusion),
                                        stringsAsFactors = FALSE),
                 curves = curves_table(object$curves, level)),
            class = "summary.quillmoor_average")
}

#' @export
print.summary.quillmoor_posterior <- function(x, digits = 4, ...) {
  cat("Posterior of the model ", x$model,
      if (!is.null(x$family)) paste0(" (", x$family, ")"), "\n", sep = "")
  cat("  ", x$draws, "\n", sep = "")
  if (!is.null(x$log_marg_lik)) cat("  ", marg_lik_line(x$log_marg_lik, digits), "\n", sep = "")
  cat("\n")
  print_signif(x$coefficients, digits)
  cat(intercept_note(x$family, "(Intercept, centred)" %in% rownames(x$coefficients)),
      sep = "\n")
  if (!is.null(x$curves)) {
    cat(sprintf("\nEffect curves (posterior mean, %g%% pointwise band):\n", 100 * x$level))
    print_signif(x$curves, digits)
  }
  invisible(x)
}

# A model average's coefficient table with, after lm()'s intercept, the
# intercept at the covariate means (pooled over the models' draws), when the
# table reports lm()'s.
with_centred_intercept <- function(table, object, level) {
  if (!reports_raw_intercept(object) || nrow(table) < 2L) {
    return(table)
  }
  centred <- unlist(lapply(object$components, function(p) p$draws$intercept))
  row <- as.data.frame(draws_table(list(`(Intercept, centred)` = centred), level))
  if ("included" %in% names(table)) row$included <- 1
  names(row) <- names(table)
  out <- rbind(as.data.frame(table)[1L, , drop = FALSE], row,
               as.data.frame(table)[-1L, , drop = FALSE])
  class(out) <- class(table)
  out
}

# Where the intercept sits, for the foot of a coefficient table: at the
# covariate means, or (`raw`) at every covariate 0 beside the centred one.
intercept_note <- function(generalised, raw = FALSE) {
  weighted <- if (!is.null(generalised) && !isFALSE(generalised)) {
    " (weighted by the working weights of the intercept-only fit)"
  }
  if (raw) {
    return(strwrap(paste0("(Intercept): the linear predictor where every covariate is 0 ",
                          "(a factor at its first level), as lm() and glm() report it; ",
                          "(Intercept, centred): the linear predictor at the covariate ",
                          "means", weighted, ", where every effect is centred."),
                   exdent = 2))
  }
  strwrap(paste0("(Intercept): the linear predictor at the covariate means", weighted,
                 "; every effect is centred there."), exdent = 2)
}

# Prints a numeric table with `digits` significant digits per entry, without
# the common number of decimals that pads small and large entries alike.
print_signif <- function(x, digits = 4) {
  m <- as.matrix(x)
  text <- matrix(formatC(signif(m, digits), digits = digits, format = "g"),
                 nrow(m), dimnames = dimnames(m))
  text[is.na(m)] <- "NA"
  print(text, quote = FALSE, right = TRUE)
  invisible(x)
}

#' @export
print.summary.quillmoor_average <- function(x, digits = 4, ...) {
  cat("Model average of ", nrow(x$models), " model", if (nrow(x$models) > 1) "s",
      mass_phrase(x$mass), " (", x$samples, " draws)\n", sep = "")
  cat(uncurved_lines(x$uncurved), sep = "\n")
  cat("\n")
  m <- x$models
  m$post <- formatC(signif(m$post, digits), digits = digits, format = "g")
  m$weight <- formatC(signif(m$weight, digits), digits = digits, format = "g")
  for (v in intersect(c("acceptance", "chib_se"), names(m))) m[[v]] <- signif(m[[v]], 3)
  for (v in intersect(c("laplace", "chib"), names(m))) m[[v]] <- round(m[[v]], 3)
  print(m, row.names = FALSE)
  if (!is.null(x$coefficients)) {
    cat("\nModel-averaged coefficients (0 in the draws of models without them):\n")
    print_signif(x$coefficients, digits)
    cat(intercept_note(x$generalised, "(Intercept, centred)" %in% rownames(x$coefficients)),
        sep = "\n")
  }
  cat("\nShare of draws that include each covariate:\n")
  print(x$inclusion, row.names = FALSE, digits = digits)
  if (!is.null(x$curves)) {
    cat(sprintf("\nModel-averaged effect curves (posterior mean, %g%% pointwise band):\n",
                100 * x$level))
    print_signif(x$curves, digits)
  }
  invisible(x)
}

#' Plot effect curves with their uncertainty
#'
#' One panel per covariate with an effect curve: the posterior mean of the
#' covariate's effect on the linear predictor, a pointwise credible band and a
#' rug of the covariate's values in the data. Factors (and their level
#' indicators) and logical covariates show a point with an interval bar per
#' level (no bar where the interval has no width, as for a covariate no drawn
#' model includes); numeric covariates a curve and band, however few distinct
#' values they take. The y range leaves a margin around bands and bars, and
#' the y tick labels are horizontal, so that none is dropped in panels of a
#' multi-panel page. The y axis is labelled with the scale of the linear predictor:
#' the response for a normal model, log odds for a logistic one, the log rate
#' for a Poisson one with log link, and so on. The effects are centred at the
#' covariate's mean in the data, where the intercept sits.
#'
#' @param x A posterior sample from [sample_posterior()] or a model average
#'   from [average_models()].
#' @param level Probability of the pointwise band.
#' @param col Colour of the band.
#' @param which The panels to draw: covariate names or numbers among the
#'   curves (`names(x$curves)`), where a factor's name stands for the panels
#'   of its level indicators; by default all.
#' @param xlab,ylab,main Axis labels and titles, one for all panels or one per
#'   panel; by default the covariate's name, the scale of its effect and none.
#' @param ... Further graphical arguments to [graphics::plot()].
#' @return The curve summaries of the panels drawn (per covariate a data frame
#'   `x`, `mean`, `lower`, `upper`), invisibly.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 200)
#' plot(post)
#' plot(post, which = "Temp", xlab = "temperature (F)", main = "Temperature")
#' @name plot.quillmoor_posterior
#' @export
plot.quillmoor_posterior <- function(x, level = 0.95, col = "grey80", which = NULL,
                                     xlab = NULL, ylab = NULL, main = NULL, ...) {
  plot_curves(x, level, col, which, xlab, ylab, main, ...)
}

#' @rdname plot.quillmoor_posterior
#' @export
plot.quillmoor_average <- function(x, level = 0.95, col = "grey80", which = NULL,
                                   xlab = NULL, ylab = NULL, main = NULL, ...) {
  plot_curves(x, level, col, which, xlab, ylab, main, ...)
}

# The scale of the linear predictor of a space, for axis labels.
effect_scale <- function(space) {
  UseMethod("effect_scale", space_kind(space))
}

#' @exportS3Method effect_scale quillmoor_normal_space
effect_scale.quillmoor_normal_space <- function(space) space$response

#' @exportS3Method effect_scale quillmoor_glm_space
effect_scale.quillmoor_glm_space <- function(space) {
  fam <- space$family
  switch(fam$link,
         logit = "log odds",
         probit = "probit of the probability",
         cloglog = "cloglog of the probability",
         log = if (fam$family == "poisson") "log rate" else "log mean",
         identity = "mean response",
         inverse = "inverse mean",
         paste(fam$link, "of the mean"))
}

# The range of a panel's values with a margin of 6% on either side, so that
# bands and bars do not touch the frame; a range without width gets one.
padded_range <- function(values) {
  r <- range(values)
  width <- diff(r)
  pad <- if (width > 0) 0.06 * width else max(abs(r), 1) * 0.1
  r + c(-pad, pad)
}

# Axis labels of the values of a level indicator or logical covariate: the
# level the indicator marks (and "other") or FALSE and TRUE.
level_labels <- function(space, j, x) {
  info <- space$terms[j, ]
  if (info$type == "logical") {
    return(ifelse(x > 0, "TRUE", "FALSE"))
  }
  ifelse(x > 0, info$level, paste0("not ", info$level))
}

# The curves a `which` argument selects, by name or number.
select_curves <- function(curves, which, terms = NULL, why_missing = NULL) {
  if (is.null(which)) {
    return(names(curves))
  }
  available <- names(curves)
  if (is.character(which)) {
    # A factor's name stands for the panels of its level indicators.
    which <- unlist(lapply(which, function(v) {
      if (v %in% available || is.null(terms)) return(v)
      levels <- terms$covariate[gsub("`", "", terms$term) == v]
      if (length(intersect(levels, available))) intersect(levels, available) else v
    }))
    unknown <- setdiff(which, available)
    if (length(unknown)) {
      arg_stop("which", "names ", quote_names(unknown), ", which have no effect curve",
               if (!is.null(why_missing)) why_missing(unknown),
               "; the curves are ", quote_names(available))
    }
    return(unique(which))
  }
  if (is.numeric(which) && length(which) && !anyNA(which) && all(which == round(which)) &&
      all(which >= 1 & which <= length(available))) {
    return(available[unique(which)])
  }
  arg_stop("which", "must be names of the curves or numbers from 1 to ", length(available),
           " (the curves are ", quote_names(available), ")")
}

# Why covariates `v` have no curve in a posterior sample or model average:
# the model excludes them, or no averaged model with draws includes them.
missing_curve_reason <- function(x, v) {
  covs <- intersect(v, x$space$covariates)
  if (length(covs) == 0L) return(NULL)
  if (!inherits(x, "quillmoor_average")) {
    return(paste0(" (the model ", model_label(x$config, x$space$covariates),
                  " excludes ", quote_names(covs), ")"))
  }
  incl <- x$uncurved$inclusion[match(covs, x$uncurved$covariate)]
  paste0(" (no averaged model with draws includes ", quote_names(covs),
         if (any(!is.na(incl))) {
           paste0(", although the posterior inclusion probability is ",
                  paste(format(signif(incl[!is.na(incl)], 2)), collapse = ", "),
                  "; average over more of the mass with `mass`, `max_models` or `top`")
         }, ")")
}

# One label per panel from NULL (the default), one value, or one per panel.
panel_labels <- function(value, default, arg) {
  if (is.null(value)) {
    return(default)
  }
  if (!(is.character(value) || is.expression(value)) ||
      !(length(value) %in% c(1L, length(default)))) {
    arg_stop(arg, "must be one label, or one per panel (", length(default), ")")
  }
  rep_len(value, length(default))
}

plot_curves <- function(x, level, col, which = NULL, xlab = NULL, ylab = NULL,
                        main = NULL, ...) {
  level <- check_level(level)
  space <- x$space
  curves <- x$curves
  if (length(curves) == 0L && is.null(which)) {
    message("No covariate is included: nothing to plot")
    return(invisible(stats::setNames(list(), character(0))))
  }
  shown <- select_curves(curves, which, space$terms, function(v) missing_curve_reason(x, v))
  summaries <- lapply(stats::setNames(shown, shown), function(v) {
    cv <- curves[[v]]
    s <- column_summary(cv$draws, level)
    out <- data.frame(x = cv$x, mean = s$mean, lower = s$lower, upper = s$upper)
    group <- space$groups[[v]]
    if (!is.null(group)) out$level <- group$levels[cv$x]
    out
  })
  k <- length(shown)
  xlab <- panel_labels(xlab, shown, "xlab")
  ylab <- panel_labels(ylab, paste0("effect (", effect_scale(space), ")"), "ylab")
  ylab <- rep_len(ylab, k)
  main <- panel_labels(main, rep("", k), "main")
  if (k > 1L) {
    n_col <- ceiling(sqrt(k))
    old <- graphics::par(mfrow = c(ceiling(k / n_col), n_col))
    on.exit(graphics::par(old), add = TRUE)
  }
  for (i in seq_len(k)) {
    v <- shown[i]
    s <- summaries[[v]]
    j <- match(v, space$covariates)
    ylim <- padded_range(c(s$lower, s$upper, s$mean))
    group <- space$groups[[v]]
    # Factors (grouped, or one level's indicator) and logical covariates are
    # drawn as levels, a point and interval bar per value; numeric covariates
    # as a curve with its band, however few values they take.
    levels_plot <- !is.null(group) || space$terms$type[j] %in% c("factor", "ordered", "logical")
    if (levels_plot) {
      labels <- if (!is.null(group)) group$levels[s$x] else level_labels(space, j, s$x)
      graphics::plot(s$x, s$mean, ylim = ylim, pch = 19, xlab = xlab[i], ylab = ylab[i],
                     main = main[i], xaxt = "n", yaxt = "n",
                     xlim = range(s$x) + c(-0.5, 0.5), ...)
      graphics::axis(1, at = s$x, labels = labels)
      # An interval without width (an effect that is 0 in every draw) gets no
      # bar: arrows() warns on zero-length arrows.
      wide <- s$upper - s$lower > 1e-12 * max(1, abs(ylim))
      if (any(wide)) {
        graphics::arrows(s$x[wide], s$lower[wide], s$x[wide], s$upper[wide], angle = 90,
                         code = 3, length = 0.05)
      }
    } else {
      graphics::plot(s$x, s$mean, type = "n", ylim = ylim, xlab = xlab[i], ylab = ylab[i],
                     main = main[i], yaxt = "n", ...)
      graphics::polygon(c(s$x, rev(s$x)), c(s$lower, rev(s$upper)), col = col,
                        border = NA)
      graphics::lines(s$x, s$mean, lwd = 2)
    }
    # Horizontal tick labels, at most about five: in small panels (several
    # per page) labels along the axis would overlap and R would drop some.
    graphics::axis(2, at = pretty(ylim, n = 4), las = 1)
    graphics::abline(h = 0, lty = 3)
    if (is.null(group)) graphics::rug(covariate_values(space, j))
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
    if (info$type %in% c("factor", "ordered")) {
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
      group <- space$groups[[space$covariates[j]]]
      if (!is.null(group)) {
        return(match(as.character(v), group$levels))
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

# Draws (one row per draw, one column per point) of the effect of covariate
# j in one model: at the data when `values` is NULL, else at the covariate
# values; zero when the model excludes j.
component_term_draws <- function(post, j, values, n_points) {
  space <- post$space
  k <- match(j, which(post$config > 0))
  if (is.na(k)) {
    return(matrix(0, post$samples, n_points))
  }
  smooth <- post$config[j] > 1
  design <- if (is.null(values)) {
    data_design(space, j, smooth)
  } else {
    effect_design(space, j, values[[space$covariates[j]]], smooth)
  }
  post$draws$coefs[, post$columns[[k]], drop = FALSE] %*% t(design)
}

# Draws of the linear predictor (one row per draw, one column per point) of
# one model: at the data when `values` is NULL, else at the covariate values.
component_lp_draws <- function(post, values) {
  n_points <- if (is.null(values)) post$space$n else length(values[[1L]])
  lp <- matrix(rep(post$draws$intercept, n_points), length(post$draws$intercept), n_points)
  for (j in which(post$config > 0)) {
    lp <- lp + component_term_draws(post, j, values, n_points)
  }
  lp
}

# Covariates included in any component, and the values of those at newdata
# (NULL for the data of the space).
prediction_values <- function(object, newdata) {
  comps <- posterior_components(object)
  used <- sort(unique(unlist(lapply(comps, function(p) which(p$config > 0)))))
  values <- NULL
  if (!is.null(newdata)) {
    if (length(used) == 0L) {
      if (!is.data.frame(newdata)) arg_stop("newdata", "must be a data frame")
      values <- list(rep(0, nrow(newdata)))
    } else {
      smooth <- unique(unlist(lapply(comps, function(p) which(p$config > 1))))
      values <- newdata_values(object$space, newdata, used, smooth)
    }
  }
  list(used = used, values = values)
}

# Draws of the linear predictor pooled over the components, and the draws
# of sigma^2 in the same order.
lp_draws <- function(object, newdata) {
  comps <- posterior_components(object)
  values <- prediction_values(object, newdata)$values
  list(lp = do.call(rbind, lapply(comps, component_lp_draws, values)),
       sigma2 = unlist(lapply(comps, function(p) p$draws$sigma2)))
}

# Draws of each included covariate's effect pooled over the components: a
# list with one draws matrix per covariate.
term_draws <- function(object, newdata) {
  comps <- posterior_components(object)
  pv <- prediction_values(object, newdata)
  n_points <- if (is.null(newdata)) object$space$n else nrow(newdata)
  out <- lapply(pv$used, function(j) {
    do.call(rbind, lapply(comps, component_term_draws, j, pv$values, n_points))
  })
  names(out) <- object$space$covariates[pv$used]
  out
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
#' For a generalised model, `type = "response"` gives the posterior mean of
#' the mean response, the family's inverse link applied to each draw of the
#' linear predictor; `interval = "credible"` gives the credible interval of
#' the mean on the chosen scale (its ends are the inverse link of those of the
#' linear predictor).
#'
#' `interval = "prediction"` gives the interval of a new observation, for
#' every family: for each posterior draw one new observation is drawn from
#' the response distribution at that draw's mean (as [predictive_draws()]
#' does: normal with that draw's error variance, a Poisson count, a binomial
#' proportion of successes), and the interval holds the equal-tailed
#' quantiles of those draws. Counts and proportions are discrete, so their
#' ends are values the response can take and the interval covers at least
#' `level` of new observations. New observations at the rows of the data have
#' the prior weights of those rows (binomial: their numbers of trials), those
#' at `newdata` weight 1 (one trial: a binary outcome, whose interval is
#' often all of 0 to 1). For a generalised model it needs `type =
#' "response"`.
#'
#' `type = "terms"` gives one column per covariate included in any of the
#' models: the posterior mean of its effect on the linear predictor, 0 at the
#' covariate's mean in the data (the effects are centred there, and the
#' intercept is the linear predictor at the covariate means). The attribute
#' `constant` holds the posterior mean of the intercept; the offset is not
#' included. For a model average an effect is 0 in the draws of the models
#' without its covariate.
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param newdata A data frame with the columns the model's covariates are
#'   computed from. By default the data of the space. A data frame without
#'   rows gives a result without rows.
#' @param type `"link"` (the linear predictor), `"response"` (the mean) or
#'   `"terms"` (the effect of each covariate on the linear predictor).
#' @param interval `"none"`, `"credible"` (for the mean; `"confidence"` is
#'   taken as the same) or `"prediction"` (for a new observation, drawn once
#'   per posterior draw, so it uses R's random number generator). Not with
#'   `type = "terms"`.
#' @param level Probability of the intervals.
#' @param offset Known terms of the mean at `newdata`; required when the space
#'   was built with an offset.
#' @param se.fit Whether to return the posterior standard deviations of the
#'   predictions too (of the mean on the scale of `type`; with `interval =
#'   "prediction"`, of a new observation).
#' @param ... Unused; any argument given here is an error.
#' @return Without `se.fit`: a numeric vector of posterior means without
#'   interval, otherwise a matrix with columns `fit`, `lwr` and `upr`, named
#'   (or with row names) as the rows of `newdata`; without `newdata` as the
#'   rows of the data, with NA at the rows `na.exclude` dropped (see
#'   [model_space()]). For
#'   `type = "terms"` a matrix with one column per covariate. With `se.fit =
#'   TRUE` a list with that as `fit` and the posterior standard deviations
#'   (a vector, or a matrix for `"terms"`) as `se.fit`.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' set.seed(1)
#' post <- sample_posterior(space, c(Wind = 1, Temp = 3), samples = 500)
#' predict(post, data.frame(Wind = 8, Temp = c(65, 85)), interval = "prediction")
#' predict(post, data.frame(Wind = 8, Temp = c(65, 85)), se.fit = TRUE)
#' head(predict(post, type = "terms"))
#' @name predict.quillmoor_posterior
#' @export
predict.quillmoor_posterior <- function(object, newdata = NULL,
                                        type = c("link", "response", "terms"),
                                        interval = c("none", "credible", "prediction", "confidence"),
                                        level = 0.95, offset = NULL, se.fit = FALSE, ...) {
  check_dots(list(...), character(0), "predictions")
  predict_draws(object, newdata, type, interval, level, offset, se.fit)
}

#' @rdname predict.quillmoor_posterior
#' @export
predict.quillmoor_average <- function(object, newdata = NULL,
                                      type = c("link", "response", "terms"),
                                      interval = c("none", "credible", "prediction", "confidence"),
                                      level = 0.95, offset = NULL, se.fit = FALSE, ...) {
  check_dots(list(...), character(0), "predictions")
  predict_draws(object, newdata, type, interval, level, offset, se.fit)
}

predict_draws <- function(object, newdata, type, interval, level, offset, se.fit = FALSE) {
  type <- match_choice(type, c("link", "response", "terms"), "type")
  interval <- match_choice(interval, c("none", "credible", "prediction", "confidence"),
                           "interval")
  # lm()'s name for the interval of the mean.
  if (interval == "confidence") interval <- "credible"
  level <- check_level(level)
  if (!is.logical(se.fit) || length(se.fit) != 1L || is.na(se.fit)) {
    arg_stop("se.fit", "must be TRUE or FALSE")
  }
  if (!is.null(newdata) && !is.data.frame(newdata)) {
    arg_stop("newdata", "must be a data frame")
  }
  if (type == "terms") {
    if (interval != "none") {
      arg_stop("interval", "must be \"none\" with type = \"terms\"; the pointwise ",
               "bands of the effects are those of plot()")
    }
    return(name_rows(predict_terms(object, newdata, se.fit), object$space, newdata))
  }
  off <- prediction_offset(object$space, newdata, offset)
  draws <- lp_draws(object, newdata)
  lp <- sweep(draws$lp, 2L, rep_len(off, ncol(draws$lp)), `+`)
  out <- predict_from_lp(object$space, lp, draws, newdata, type, interval, level, se.fit)
  name_rows(out, object$space, newdata)
}

# Names the rows of predictions (a vector, a matrix, or a list of `fit` and
# `se.fit`) as lm() does: by the row names of `newdata`, or at the data of
# the space by its row names, padded with NA at the rows that na.exclude
# dropped.
name_rows <- function(x, space, newdata) {
  if (is.list(x)) {
    return(lapply(x, name_rows, space, newdata))
  }
  if (!is.null(newdata)) {
    return(set_row_names(x, row.names(newdata)))
  }
  ex <- space$na_exclude
  if (is.null(ex)) {
    return(set_row_names(x, space$row_names))
  }
  n <- length(ex$row_names)
  if (is.matrix(x)) {
    out <- matrix(NA_real_, n, ncol(x), dimnames = list(ex$row_names, colnames(x)))
    out[ex$kept, ] <- x
    for (a in setdiff(names(attributes(x)), c("dim", "dimnames"))) {
      attr(out, a) <- attr(x, a)
    }
    return(out)
  }
  out <- stats::setNames(rep(NA_real_, n), ex$row_names)
  out[ex$kept] <- x
  out
}

set_row_names <- function(x, nms) {
  if (is.null(nms)) return(x)
  if (is.matrix(x)) {
    if (nrow(x) == length(nms)) rownames(x) <- nms
  } else if (length(x) == length(nms)) {
    names(x) <- nms
  }
  x
}

# Predictions from the draws `lp` of the linear predictor (offset included)
# at the rows of `newdata`, or at the data of the space without it.
predict_from_lp <- function(space, lp, draws, newdata, type, interval, level, se.fit) {
  if (interval == "prediction") {
    return(predict_new_observations(space, lp, draws, newdata, type, level, se.fit))
  }
  UseMethod("predict_from_lp", space_kind(space))
}

#' @exportS3Method predict_from_lp quillmoor_glm_space
predict_from_lp.quillmoor_glm_space <- function(space, lp, draws, newdata, type, interval,
                                                level, se.fit) {
  fit <- glm_prediction(lp, space$family, type, interval, level)
  if (!se.fit) return(fit)
  inverse <- if (type == "response") space$family$linkinv else identity
  list(fit = fit, se.fit = column_sd(matrix(inverse(lp), nrow(lp))))
}

#' @exportS3Method predict_from_lp quillmoor_normal_space
predict_from_lp.quillmoor_normal_space <- function(space, lp, draws, newdata, type, interval,
                                                   level, se.fit) {
  # Identity link: the mean response is the linear predictor.
  fit <- colMeans(lp)
  out <- fit
  if (interval != "none") {
    s <- column_summary(lp, level)
    out <- cbind(fit = fit, lwr = s$lower, upr = s$upper)
  }
  if (se.fit) list(fit = out, se.fit = column_sd(lp)) else out
}

# Prediction intervals of new observations: one new observation from the
# response distribution per posterior draw and point (predictive_draws()), and
# the equal-tailed quantiles of those draws. The fit is the posterior mean of
# the mean response. A new observation at the data's rows has their prior
# weights (binomial: trials), one at new covariate values weight 1.
predict_new_observations <- function(space, lp, draws, newdata, type, level, se.fit) {
  glm <- is_glm_space(space)
  if (glm && type != "response") {
    arg_stop("type", "must be \"response\" with interval = \"prediction\" for a ",
             family_label(space$family), " model: a new observation lives on the scale ",
             "of the response, not of the linear predictor")
  }
  w <- if (is.null(newdata)) row_weights(space) else rep(1, ncol(lp))
  w_mat <- matrix(w, nrow(lp), ncol(lp), byrow = TRUE)
  y <- draw_observations(space, lp, draws, w, w_mat)
  fit <- if (glm) colMeans(matrix(space$family$linkinv(lp), nrow(lp))) else colMeans(lp)
  # Counts and proportions of trials are discrete: their interval ends are
  # values the response can take (the inverse of the empirical distribution
  # function of the draws).
  discrete <- glm && space$family$family %in% c("binomial", "poisson")
  s <- column_summary(y, level, quantile_type = if (discrete) 1L else 7L)
  out <- cbind(fit = fit, lwr = s$lower, upr = s$upper)
  if (se.fit) list(fit = out, se.fit = column_sd(y)) else out
}

# Posterior standard deviation of each column of a draws matrix.
column_sd <- function(draws) {
  if (nrow(draws) < 2L) return(rep(NA_real_, ncol(draws)))
  sqrt(pmax(0, (colSums(draws^2) - nrow(draws) * colMeans(draws)^2) / (nrow(draws) - 1)))
}

predict_terms <- function(object, newdata, se.fit) {
  draws <- term_draws(object, newdata)
  n_points <- if (is.null(newdata)) object$space$n else nrow(newdata)
  fit <- matrix(as.numeric(unlist(lapply(draws, colMeans))), n_points, length(draws),
                dimnames = list(NULL, names(draws)))
  attr(fit, "constant") <- mean(unlist(lapply(posterior_components(object),
                                              function(p) p$draws$intercept)))
  if (!se.fit) {
    return(fit)
  }
  se <- matrix(as.numeric(unlist(lapply(draws, column_sd))), n_points, length(draws),
               dimnames = list(NULL, names(draws)))
  list(fit = fit, se.fit = se)
}

# Predictions of a generalised model from draws of its linear predictor. On
# the response scale the fit is the posterior mean of the mean response (the
# inverse link of each draw, averaged); the interval is the credible interval
# of the mean, its ends the inverse link of the ends on the link scale, which
# is exact for an equal-tailed interval under a monotone link.
glm_prediction <- function(lp, family, type, interval, level) {
  inverse <- if (type == "response") family$linkinv else identity
  fit <- colMeans(matrix(inverse(lp), nrow(lp)))
  if (interval == "none") {
    return(fit)
  }
  s <- column_summary(lp, level)
  ends <- cbind(inverse(s$lower), inverse(s$upper))
  # A decreasing inverse link (e.g. 1/mu) swaps the ends.
  cbind(fit = fit, lwr = pmin(ends[, 1L], ends[, 2L]), upr = pmax(ends[, 1L], ends[, 2L]))
}

#' Posterior means of coefficients and fitted values
#'
#' `coef()` gives the posterior means of the intercept, the linear
#' coefficients and the spline coefficients (named `covariate.s1`, ...); for a
#' model average a coefficient is 0 in the draws of models without it.
#'
#' The intercept is that of [stats::lm()] and [stats::glm()], the linear
#' predictor where every covariate is 0 (a factor at its first level), when
#' every term of every model is linear or a factor. When a model has a spline
#' term it is the linear predictor at the covariate means, where every effect
#' is centred (for a generalised model the means weighted by the working
#' weights of the intercept-only fit); [summary()] shows both for linear
#' models.
#' `fitted()` gives the posterior mean of the linear predictor at the data of
#' the space, offset included, or with `type = "response"` the posterior mean
#' of the mean response (through the inverse link of a generalised model).
#'
#' @param object A posterior sample from [sample_posterior()] or a model
#'   average from [average_models()].
#' @param type `"link"` or `"response"`, as in [predict.quillmoor_posterior()].
#' @param ... Unused.
#' @return A named numeric vector; `fitted()` is named by the row names of the
#'   data and has NA at the rows `na.exclude` dropped (see [model_space()]).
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
fitted.quillmoor_posterior <- function(object, type = c("link", "response"), ...) {
  type <- match_choice(type, c("link", "response"), "type")
  predict_draws(object, NULL, type, "none", 0.95, NULL)
}

#' @rdname coef.quillmoor_posterior
#' @export
fitted.quillmoor_average <- function(object, type = c("link", "response"), ...) {
  type <- match_choice(type, c("link", "response"), "type")
  predict_draws(object, NULL, type, "none", 0.95, NULL)
}

posterior_coef <- function(object) {
  comps <- posterior_components(object)
  names_all <- unique(unlist(lapply(comps, function(p) colnames(p$draws$coefs))))
  # Order: linear terms in the order of the columns of X, then the spline
  # blocks.
  # Spline coefficients are named "<covariate>.s<k>": ordered by covariate,
  # then k, from the names the draws have (not from the basis dimension).
  covs <- object$space$covariates
  lin <- intersect(colnames(object$space$data$X), names_all)
  spl <- setdiff(names_all, lin)
  spl_cov <- match(sub("^(.*)\\.s[0-9]+$", "\\1", spl), covs)
  spl_k <- suppressWarnings(as.integer(sub("^.*\\.s([0-9]+)$", "\\1", spl)))
  keep <- !is.na(spl_cov) & !is.na(spl_k)
  spl <- spl[keep][order(spl_cov[keep], spl_k[keep])]
  names_all <- c(lin, spl)
  total <- sum(vapply(comps, function(p) p$samples, numeric(1)))
  sums <- stats::setNames(numeric(length(names_all)), names_all)
  intercept <- 0
  raw <- reports_raw_intercept(object)
  for (p in comps) {
    intercept <- intercept + sum(component_intercept(p, raw))
    cs <- colSums(p$draws$coefs)
    sums[names(cs)] <- sums[names(cs)] + cs
  }
  c(`(Intercept)` = intercept / total, sums / total)
}
