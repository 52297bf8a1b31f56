# Generalised-model cases on which the profile integration of the z density
# is compared with the full integration and with brute force: native data
# lists (helper-glm-native.R) with a model configuration each.
profile_cases <- function() {
  make <- function(label, family, n, seed, config, kind = "spline") {
    set.seed(seed)
    x1 <- runif(n, -1, 1)
    x2 <- rnorm(n)
    Z <- NULL
    X <- cbind(x1, x2)
    eta <- 0.3 * cos(2 * x1) + 0.6 * x1 - 0.5 * x2
    w <- rep(1, n)
    if (kind == "spline") {
      Z <- list(cbind(cos(pi * x1), sin(pi * x1), cos(2 * pi * x1)), NULL)
    } else if (kind == "factor") {
      # a 0/1 covariate and the two dummies of a three-level factor
      b <- rbinom(n, 1, 0.4)
      f <- sample(3, n, replace = TRUE)
      X <- cbind(x1, b, f2 = f == 2, f3 = f == 3)
      eta <- 0.5 * x1 + 0.7 * b - 0.6 * (f == 3)
    } else if (kind == "separation") {
      eta <- 6 * x1
    }
    if (family$family == "poisson") {
      base <- if (kind == "large") 4 else 0.5
      y <- rpois(n, exp(base + eta))
    } else if (kind == "trials") {
      w <- rep(100, n)
      y <- rbinom(n, 100, family$linkinv(eta)) / 100
    } else {
      y <- rbinom(n, 1, family$linkinv(eta))
    }
    list(label = label, family = family, config = config,
         data = glm_native_data(y, X, family, weights = w, Z = Z, d = 3))
  }
  cases <- list()
  seed <- 0
  for (link in c("logit", "probit", "cloglog", "poisson")) {
    for (n in c(50, 100, 500)) {
      seed <- seed + 1
      family <- if (link == "poisson") poisson() else binomial(link)
      for (config in list(c(3, 1), c(1, 0))) {
        cases[[length(cases) + 1]] <- make(sprintf("%s n=%d %s", link, n,
                                                   paste(config, collapse = ",")),
                                           family, n, seed, config)
      }
    }
  }
  c(cases, list(
    make("logit factor n=200", binomial(), 200, 31, c(1, 1, 1, 1), "factor"),
    make("poisson factor n=100", poisson(), 100, 32, c(1, 1, 1, 0), "factor"),
    make("poisson means e^4 n=100", poisson(), 100, 33, c(1, 1), "large"),
    make("poisson means e^4 n=300", poisson(), 300, 34, c(1, 1), "large"),
    make("binomial 100 trials n=60", binomial(), 60, 35, c(1, 1), "trials"),
    make("probit 100 trials n=60", binomial("probit"), 60, 36, c(1, 1), "trials"),
    make("near separation n=60", binomial(), 60, 37, c(1, 0), "separation"),
    make("near separation n=200", binomial(), 200, 38, c(1, 1), "separation")))
}

profile_options <- function(...) unclass(glm_options(verbose = FALSE, ...))
