# Data and spaces of every kind the enumeration accepts (linear-only, with
# splines, with a 0/1 covariate and a factor, generalised), for the tests of
# the enumeration, its checkpoints and its prepared data.

enum_data <- function(n = 60, seed = 7) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rbinom(n, 1, 0.5), x4 = rnorm(n),
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  d$y <- 0.6 * sin(2 * pi * d$x1) + 0.3 * d$x2 + 0.4 * (d$f == "b") + rnorm(n, sd = 0.8)
  d$count <- rpois(n, exp(0.3 + 0.5 * d$x2))
  d
}

enum_spaces <- function(d) {
  list(
    linear = model_space(y ~ x1 + x2 + x3 + x4, d, degrees = 0:1),
    splines = model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 5),
    factor = model_space(y ~ x1 + x4 + f, d, degrees = 0:2, basis_dim = 5),
    poisson = model_space(count ~ x1 + x2 + x3, d, family = poisson(), degrees = c(0, 1, 3),
                          basis_dim = 5, control = glm_options(verbose = FALSE)))
}
