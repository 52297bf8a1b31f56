# The columns a chain's inclusion probabilities share with those of an
# exhaustive search, as a plain data frame.
plain_inclusion <- function(x) {
  data.frame(covariate = x$covariate, included = x$included, smooth = x$smooth,
             stringsAsFactors = FALSE)
}
