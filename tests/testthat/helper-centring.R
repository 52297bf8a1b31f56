# The centred design of each case of covariates, unweighted and weighted,
# against the raw design minus its centres computed in R.
expect_centring_as_in_r <- function(cases, n) {
  for (case in names(cases)) {
    for (weighted in c(FALSE, TRUE)) {
      w <- if (weighted) runif(n, 0.2, 3)
      raw <- quillmoor:::raw_design(cases[[case]], n)
      centres <- quillmoor:::design_centres(raw, w)
      got <- quillmoor:::centred_design(cases[[case]], n, w)
      info <- paste(case, weighted)
      expect_identical(got$X, raw - rep(centres, each = n), info = info)
      expect_identical(got$centres, centres, info = info)
    }
  }
}
