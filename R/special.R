#' Gauss hypergeometric function
#'
#' Evaluates 2F1(a, b; c; x) for real parameters and a vector of real
#' arguments: the power series, the Pfaff transformation for x < -0.5,
#' connection formulas for x > 0.9 and Gauss's theorem at x = 1.
#'
#' Every real x <= 1 is covered. For x < -1, where the defining series
#' diverges, the value is the analytic continuation given by Pfaff's
#' transformation 2F1(a, b; c; x) = (1 - x)^(-a) 2F1(a, c - b; c; x / (x - 1)),
#' whose argument x / (x - 1) lies in (1/2, 1). For x > 1 only a terminating
#' series (a or b a non-positive integer) is summed; otherwise the function
#' has no real value there and `Inf` is returned, as in the other divergent
#' cases (c a non-positive integer, x = 1 with c - a - b <= 0, x = -1 with
#' c - a - b <= -1), with a message on the console. A loss of precision is
#' reported on the console and the computed value returned; where no value
#' can be formed at all (parameters so large that the evaluation cannot
#' proceed) the result is `NaN`, with a console message.
#'
#' @param a,b,c Single numbers, the parameters.
#' @param x Numeric vector of arguments.
#' @return A numeric vector of the length of `x`.
#' @examples
#' hyp2f1(1, 1, 2, c(0.1, 0.5, 0.9))   # equals -log(1 - x) / x
#' hyp2f1(1, 1, 2, -2)                 # continuation: log(3) / 2
#' hyp2f1(1, 1, 3, 1)                  # Gauss's theorem: 2
#' @export
hyp2f1 <- function(a, b, c, x) {
  check_hyp2f1_args(a, b, c, x)
  a <- as.double(a)
  b <- as.double(b)
  c <- as.double(c)
  x <- as.double(x)
  # A terminating series is a polynomial, summed natively for every x.
  terminating <- (a <= 0 && a == round(a)) || (b <= 0 && b == round(b))
  beyond <- if (terminating) rep(FALSE, length(x)) else !is.na(x) & x < -1
  value <- numeric(length(x))
  value[!beyond] <- native_hyp2f1(a, b, c, x[!beyond])
  if (any(beyond)) {
    xb <- x[beyond]
    z <- xb / (xb - 1)
    # Pfaff's transformation in the form the native routine uses for
    # x < -0.5: the power of (1 - x) goes with the smaller of a and b.
    value[beyond] <- if (b > a) {
      (1 - xb)^(-a) * native_hyp2f1(a, c - b, c, z)
    } else {
      (1 - xb)^(-b) * native_hyp2f1(c - a, b, c, z)
    }
  }
  value
}

#' Laplace approximation of the log Gauss hypergeometric function
#'
#' Approximates log 2F1(a, b; c; x) by a Laplace approximation of Euler's
#' integral in the log-odds scale; useful where 2F1 itself overflows, for
#' c > b > 0 and 0 < x < 1.
#'
#' @inheritParams hyp2f1
#' @return A numeric vector of the length of `x`; `NaN` where the
#'   approximation is undefined.
#' @examples
#' log_hyp2f1_laplace(49.5, 1, 3.5, 0.95)
#' log(hyp2f1(49.5, 1, 3.5, 0.95))
#' @export
log_hyp2f1_laplace <- function(a, b, c, x) {
  check_hyp2f1_args(a, b, c, x)
  native_log_hyp2f1_laplace(as.double(a), as.double(b), as.double(c), as.double(x))
}

#' Log marginal likelihood of a normal linear model under hyper-g/n
#'
#' The log marginal likelihood of a normal linear model with an intercept, a
#' g-prior on its `p` further coefficients and the hyper-g/n prior
#' (hyperparameter 4) on g, up to the constant shared by all models of the
#' same response, computed with a Laplace approximation in log g.
#'
#' @param n Number of observations.
#' @param p Number of coefficients besides the intercept.
#' @param S Total sum of squares of the response about its mean.
#' @param E Residual sum of squares of the model.
#' @return A single number.
#' @examples
#' fit <- lm(mpg ~ wt + hp, data = mtcars)
#' S <- sum((mtcars$mpg - mean(mtcars$mpg))^2)
#' log_marg_lik_hypergn(nrow(mtcars), 2, S, sum(residuals(fit)^2))
#' @export
log_marg_lik_hypergn <- function(n, p, S, E) {
  n <- check_count(n, "n", min = 2)
  p <- check_count(p, "p", min = 0)
  S <- check_number(S, "S")
  E <- check_number(E, "E")
  if (S <= 0) stop_arg("S", "positive", describe_value(S))
  if (E < 0) stop_arg("E", "non-negative", describe_value(E))
  native_log_marg_lik_hypergn(n, p, S, E)
}

# The parameters of 2F1 are single finite numbers, its argument numeric.
check_hyp2f1_args <- function(a, b, c, x) {
  check_number(a, "a")
  check_number(b, "b")
  check_number(c, "c")
  if (!is.numeric(x)) stop_arg("x", "a numeric vector", class(x)[1])
  invisible(NULL)
}
