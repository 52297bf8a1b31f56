# Plot method of models tables.

#' Plot inclusion probabilities
#'
#' A bar plot of the posterior probability that each covariate is included and
#' that it is smooth.
#'
#' @param x A models table from [search_exhaustive()] or [search_stochastic()].
#' @param col Colours of the "included" and "smooth" bars.
#' @param ... Further arguments to [graphics::barplot()].
#' @return The inclusion probabilities (as [inclusion_probs()]), invisibly.
#' @examples
#' aq <- airquality[complete.cases(airquality), ]
#' space <- model_space(log(Ozone) ~ Wind + Temp, data = aq,
#'                      degrees = 0:3, basis_dim = 5)
#' plot(search_exhaustive(space))
#' @export
plot.quillmoor_models <- function(x, col = c("grey30", "grey75"), ...) {
  incl <- table_inclusion(x)
  heights <- rbind(included = incl$included, smooth = incl$smooth)
  colnames(heights) <- incl$covariate
  # Room above the bars for the legend, so bars at probability 1 stay visible.
  graphics::barplot(heights, beside = TRUE, ylim = c(0, 1.15), col = col,
                    yaxt = "n", ylab = "posterior probability", ...)
  graphics::axis(2, at = seq(0, 1, by = 0.2))
  graphics::legend("top", legend = c("included", "smooth"), fill = col,
                   horiz = TRUE, bty = "n")
  if (!is.null(attr(x, "family"))) {
    graphics::mtext(attr(x, "family"), side = 3, line = 0.25, adj = 1, cex = 0.8)
  }
  invisible(incl)
}
