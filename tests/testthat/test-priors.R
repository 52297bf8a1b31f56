# Priors on g for generalised models: constructors, slots and validity.

test_that("the constructors give the classes and slots the native code reads", {
  expect_s4_class(p <- prior_hyperg(), "HypergPrior")
  expect_identical(p@a, 4)
  expect_s4_class(p <- prior_hypergn(a = 3, n = 150L), "HypergnPrior")
  expect_identical(c(p@a, p@n), c(3, 150))
  expect_s4_class(p <- prior_invgamma(0.5, 20), "InvGammaGPrior")
  expect_identical(c(p@a, p@b), c(0.5, 20))
  f <- function(g) dexp(g, log = TRUE)
  expect_s4_class(p <- prior_custom(f), "CustomGPrior")
  expect_identical(p@logDens, f)
})

test_that("invalid parameters are errors naming the argument", {
  cases <- list(
    list(quote(prior_hyperg(2)), "`a` must be a single finite number > 2"),
    list(quote(prior_hyperg(NA)), "`a` must be a single number"),
    list(quote(prior_hyperg(c(3, 4))), "`a` must be a single number"),
    list(quote(prior_hyperg("4")), "`a` must be a single number"),
    list(quote(prior_hypergn(1.5, 10)), "`a` must be a single finite number > 2"),
    list(quote(prior_hypergn(4)), "`n` is missing"),
    list(quote(prior_hypergn(4, 0)), "`n` must be a single whole number >= 1"),
    list(quote(prior_hypergn(4, 10.5)), "`n` must be a single whole number >= 1"),
    list(quote(prior_hypergn(4, Inf)), "`n` must be a single whole number >= 1"),
    list(quote(prior_invgamma(0, 1)), "`a` must be a single finite number > 0"),
    list(quote(prior_invgamma(1, -1)), "`b` must be a single finite number > 0"),
    list(quote(prior_invgamma(1)), "`b` is missing"),
    list(quote(prior_custom(3)), "`log_dens` must be a function"),
    list(quote(prior_custom(function() 1)), "`log_dens` must be a function of one argument"),
    list(quote(prior_custom(function(g, h) 1)), "`log_dens` must be a function of one argument")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("functions callable with one argument are accepted", {
  for (f in list(function(g) -g, function(g, rate = 2) -rate * g,
                 function(...) 0, log)) {
    expect_s4_class(prior_custom(f), "CustomGPrior")
  }
})

test_that("the validity checks guard objects made with new()", {
  expect_error(methods::new("HypergPrior", a = 2), "slot a must be")
  expect_error(methods::new("HypergnPrior", a = 4, n = 0), "slot n must be")
  expect_error(methods::new("InvGammaGPrior", a = 1, b = 0), "slot b must be")
  expect_error(methods::new("CustomGPrior", logDens = function(a, b) 1), "one argument")
  p <- prior_hyperg()
  p@a <- 1
  expect_error(methods::validObject(p), "slot a must be")
})

test_that("the priors print one line", {
  expect_output(print(prior_hypergn(n = 50)), "hyper-g/n (a = 4, n = 50)", fixed = TRUE)
  expect_output(print(prior_invgamma(1, 2)), "inverse gamma (a = 1, b = 2)", fixed = TRUE)
  expect_output(print(prior_custom(function(g) -g)), "custom log density", fixed = TRUE)
})
