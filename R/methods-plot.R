# Plot method of models tables.

#' Plot inclusion probabilities
#'
#' A bar plot of the posterior probability that each covariate is included and
#' that it is smooth (as [inclusion_probs()]: for a stochastic search its
#' default estimate). Covariates that may not be smooth get no "smooth" bar but the
#' mark "linear only", so that a missing bar is not read as evidence against a
#' spline; a space without any covariate that may be smooth shows the
#' "included" bars only. Covariate names are written across the axis with
#' room for the longest.
#'
#' @param x A models table from [search_exhaustive()] or [search_stochastic()].
#' @param col Colours of the "included" and "smooth" bars.
#' @param ... Further arguments to [graphics::barplot()].
#' @return The inclusion probabilities (as [inclusion_probs()]), invisibly.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' plot(search_exhaustive(space, progress = FALSE))
#' @export
plot.quillmoor_models <- function(x, col = c("grey30", "grey75"), ...) {
  incl <- inclusion_probs(x)
  heights <- inclusion_heights(x, incl)
  linear_only <- is.na(heights["smooth", ])
  # Names perpendicular to the axis, with a bottom margin that fits the
  # longest one.
  old <- graphics::par("mai", "las")
  on.exit(graphics::par(old), add = TRUE)
  name_width <- max(graphics::strwidth(incl$covariate, units = "inches"))
  graphics::par(las = 2, mai = c(max(old$mai[1], name_width + 0.3), old$mai[-1]))
  # Room above the bars for the legend, so bars at probability 1 stay visible.
  # Without any covariate that may be smooth there is no "smooth" bar to
  # explain: one bar per covariate and no legend for it.
  any_smooth <- !all(linear_only)
  if (!any_smooth) heights <- heights["included", , drop = FALSE]
  mids <- graphics::barplot(heights, beside = TRUE, ylim = c(0, 1.15),
                            col = if (any_smooth) col else col[1L],
                            yaxt = "n", ylab = "posterior probability", ...)
  graphics::axis(2, at = seq(0, 1, by = 0.2))
  if (any_smooth && any(linear_only)) {
    graphics::text(mids[2L, linear_only], 0.02, "linear only", srt = 90, adj = c(0, 0.5),
                   cex = 0.7, col = "grey40")
  }
  if (any_smooth) {
    graphics::legend("top", legend = c("included", "smooth"), fill = col,
                     horiz = TRUE, bty = "n")
  } else {
    graphics::legend("top", legend = "included", fill = col[1L], horiz = TRUE, bty = "n")
  }
  if (!is.null(attr(x, "family"))) {
    graphics::mtext(attr(x, "family"), side = 3, line = 0.25, adj = 1, cex = 0.8, las = 0)
  }
  invisible(incl)
}

# Bar heights of the inclusion plot: "included" and "smooth" per covariate,
# the latter NA (no bar) for linear-only covariates.
inclusion_heights <- function(models, incl = inclusion_probs(models)) {
  linear_only <- linear_only_covariates(models, incl$covariate)
  heights <- rbind(included = incl$included,
                   smooth = ifelse(linear_only, NA_real_, incl$smooth))
  colnames(heights) <- incl$covariate
  heights
}

# Which covariates of a table may not be smooth, from its "continuous"
# attribute; none when the table no longer carries it.
linear_only_covariates <- function(models, covariates) {
  continuous <- attr(models, "continuous")
  all_covs <- attr(models, "covariates")
  degrees <- attr(models, "degrees")
  # A grid without spline degrees makes every covariate linear-only.
  if (is.numeric(degrees) && length(degrees) && max(degrees) < 2) {
    return(rep(TRUE, length(covariates)))
  }
  if (!is.logical(continuous) || is.null(all_covs) || length(continuous) != length(all_covs)) {
    return(rep(FALSE, length(covariates)))
  }
  flags <- continuous[match(covariates, all_covs)]
  !is.na(flags) & !flags
}
