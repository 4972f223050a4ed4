// Renders the landing-page benchmark with Go's html/template: parse the three template
// files and execute "base.html", as the site generator does on every render.
package main

import (
	"bytes"
	"encoding/json"
	"flag"
	"fmt"
	"html/template"
	"os"
	"path/filepath"
	"strings"
	"time"
)

type WikiPageInfo struct{ DTag, Title string }
type ItemInfo struct {
	DTag, Title, Summary string
	Content              template.HTML
	Author, Image        string
	CreatedAt            int64
	Time, TimeISO        string
}
type EBookInfo struct {
	EventID, Title, DTag, Author, Summary, Image, Type string
	CreatedAt                                          int64
	Naddr, Time, TimeISO                               string
}
type LandingPageData struct {
	Title, Description, Keywords, CanonicalURL, OGImage, OGType string
	StructuredData                                              template.JS
	SiteName, SiteURL                                           string
	CurrentYear                                                 int
	WikiPages                                                   []WikiPageInfo
	ArticleItems                                                []ItemInfo
	EBooks                                                      []EBookInfo
	NewestBlogItem                                              *ItemInfo
}

const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 4h16v16H4z"/></svg>`

func funcs() template.FuncMap {
	return template.FuncMap{
		"year": func() int { return time.Now().Year() },
		"json": func(v any) (string, error) {
			b, err := json.Marshal(v)
			return string(b), err
		},
		"hasPrefix":     strings.HasPrefix,
		"shortenPubkey": func(p string) string { return p[:8] + "..." + p[len(p)-4:] },
		"pubkeyToNpub":  func(p string) string { return "npub1" + p[:20] },
		"truncate": func(s string, n int) (string, error) {
			if n < 0 {
				return "", fmt.Errorf("negative length")
			}
			if len(s) <= n {
				return s, nil
			}
			return s[:n] + "...", nil
		},
		"icon": func(name string) template.HTML { return template.HTML(svg) },
		"dict": func(v ...any) (map[string]any, error) {
			if len(v)%2 != 0 {
				return nil, fmt.Errorf("dict requires an even number of arguments")
			}
			m := map[string]any{}
			for i := 0; i < len(v); i += 2 {
				k, ok := v[i].(string)
				if !ok {
					return nil, fmt.Errorf("dict keys must be strings")
				}
				m[k] = v[i+1]
			}
			return m, nil
		},
	}
}

func data() LandingPageData {
	pk := strings.Repeat("ab12", 16)
	d := LandingPageData{
		Title: "Welcome to the <Nostr> Wiki & Blog", Description: "A site built from \"Nostr\" events",
		CanonicalURL: "https://example.com/", OGImage: "https://example.com/static/og.png", OGType: "website",
		SiteName: "Example & Co", SiteURL: "https://example.com", CurrentYear: 2024,
	}
	for i := 0; i < 1000; i++ {
		d.WikiPages = append(d.WikiPages, WikiPageInfo{fmt.Sprintf("entry-%d", i), fmt.Sprintf("Wiki entry %d <%s> & more", i, "x")})
	}
	for i := 0; i < 50; i++ {
		img := ""
		if i%2 == 0 {
			img = fmt.Sprintf("https://example.com/img/%d.png", i)
		}
		d.ArticleItems = append(d.ArticleItems, ItemInfo{
			DTag: fmt.Sprintf("article-%d", i), Title: fmt.Sprintf("Article %d: \"quoted\" & <b>tags</b>", i),
			Summary: strings.Repeat(fmt.Sprintf("Summary of article %d with some words. ", i), 6),
			Content: template.HTML("<p>body</p>"), Author: pk, Image: img, CreatedAt: 1709647629 + int64(i),
			Time: "Mar 5, 2024", TimeISO: "2024-03-05T14:07:09Z",
		})
		sum := fmt.Sprintf("E-book %d about things", i)
		if i%5 == 0 {
			sum = "https://example.com/source"
		}
		d.EBooks = append(d.EBooks, EBookInfo{
			EventID: strings.Repeat("cd", 32), Title: fmt.Sprintf("E-book %d", i), DTag: fmt.Sprintf("book-%d", i),
			Author: pk, Summary: sum, Image: img, Type: "book", CreatedAt: 1709647629,
			Naddr: "naddr1qqxnzdesxqmnxvpexqunzvpcqyt8wumn8ghj7un9d3shjtnwdaehgu3wvfskueqzypve7elhmamff3sr5mgxxms4a0rppkmhmn7504h96pfcdkpplvl2jqcyqqq8vkq" + fmt.Sprint(i),
			Time:  "Mar 5, 2024", TimeISO: "2024-03-05T14:07:09Z",
		})
	}
	d.NewestBlogItem = &ItemInfo{DTag: "newest", Title: "Newest <post>", Content: template.HTML("<p>Hello <em>world</em></p>"),
		Time: "Mar 5, 2024", TimeISO: "2024-03-05T14:07:09Z", Author: pk}
	return d
}

func main() {
	dir := flag.String("dir", "templates", "template directory")
	seconds := flag.Float64("seconds", 3, "how long to run")
	out := flag.String("out", "", "write one rendered page here")
	flag.Parse()
	files := []string{filepath.Join(*dir, "components.html"), filepath.Join(*dir, "base.html"), filepath.Join(*dir, "landing.html")}
	d := data()
	render := func() []byte {
		t, err := template.New("base.html").Funcs(funcs()).ParseFiles(files...)
		if err != nil {
			panic(err)
		}
		var buf bytes.Buffer
		if err := t.ExecuteTemplate(&buf, "base.html", d); err != nil {
			panic(err)
		}
		return buf.Bytes()
	}
	page := render()
	if *out != "" {
		os.WriteFile(*out, page, 0o644)
	}
	n := 0
	start := time.Now()
	for time.Since(start).Seconds() < *seconds {
		render()
		n++
	}
	el := time.Since(start).Seconds()
	fmt.Printf("go html/template: %d renders in %.2fs = %.0f renders/s (%d bytes/page)\n", n, el, float64(n)/el, len(page))
}
